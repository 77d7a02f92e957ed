// Stand-ins for the output picker, the record key and the record sheet: not there yet.
export function OutputPicker() {
  return null;
}

export function RecordKey() {
  return null;
}

export function RecordSheet() {
  return null;
}
