// The strip's record key: opens the record sheet, and counts the running take.
import { ActionKey } from "../controls";
import { take_time } from "../format";
import { usePageController, useRecorder } from "../shell";
import { DotIcon } from "./icons";

export function RecordKey() {
  const page = usePageController();
  const recorder = useRecorder();
  const recording = recorder?.recording === true;
  const take = recording ? (recorder?.take ?? null) : null;
  return (
    <ActionKey
      aria-label={recording ? "Recording" : "Record"}
      icon={<DotIcon />}
      label={take === null ? "Record" : <span className="rec-key-time">{take_time(take.seconds)}</span>}
      on={recording}
      // The running take's time stays in sight; the word "Record" shows on hover, as the strip's
      // other labels do.
      reveal={take === null}
      className={recording ? "rec-key recording" : "rec-key"}
      onClick={() => page.open_sheet("record")}
    />
  );
}
