// The main area's header: the first line, the title with its count, and the view's own keys.
import { Icon } from "../../controls";
import { usePage } from "../page";
import { count_text, header_line, view_title } from "../header";
import { Key } from "./Key";
import { ChatHeaderKeys, RecordingHeaderKeys, useChatFolder } from "./slots";

export function Header() {
  const { state, derived, trackRows, page } = usePage();
  const { line, matching } = header_line(state, derived, useChatFolder());
  const count = state.view.kind === "claude" ? null : count_text(trackRows.length, derived.view.total);
  const played = state.view.kind === "inbox" ? derived.lib.inbox.filter((t) => t.played).length : 0;
  return (
    <div className="shell-header">
      <div className="shell-header-text">
        <div className="shell-line">
          {line}
          {matching !== null && (
            <>
              {" · "}
              <Icon name="match" className="shell-match-icon" />
              {matching}
            </>
          )}
        </div>
        <h1 className="shell-title">
          <span className="shell-title-name">{view_title(state, derived)}</span>
          {count !== null && <span className="shell-count">{count}</span>}
        </h1>
      </div>
      <div className="shell-header-keys">
        {state.view.kind === "inbox" &&
          (state.undoCleared !== null ? (
            <Key label="UNDO" onClick={() => void page.undo_cleared()} />
          ) : (
            played > 0 && (
              <Key
                label={`CLEAR PLAYED · ${played}`}
                title="Played tracks leave the Inbox; they stay in All tracks"
                onClick={() => void page.clear_played()}
              />
            )
          ))}
        {derived.view.clips !== null && derived.view.clips.length > 0 && (
          <Key
            label="Timeline"
            hint="T"
            on={derived.view.timelineShown}
            aria-pressed={derived.view.timelineShown}
            onClick={() => page.set_prefs({ timeline: !state.prefs.timeline })}
          />
        )}
        {state.view.kind === "recording" && <RecordingHeaderKeys />}
        {state.view.kind === "claude" && <ChatHeaderKeys />}
      </div>
    </div>
  );
}
