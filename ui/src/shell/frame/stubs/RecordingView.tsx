// Stand-in for the recording view's header keys.
export function RecordingHeaderKeys() {
  return null;
}
