// The recording controls the page shows: the strip's output picker and record key, the record
// sheet.
import "./record.css";

export { OutputPicker } from "./OutputPicker";
export { RecordKey } from "./RecordKey";
export { RecordSheet } from "./RecordSheet";
