// A bridge for the shell's browser checks: the preview's in-memory back end behind the shell's
// bridge object, with what the page sends kept, commands that can be made to fail, and the model
// within the test's reach (window.__preview). Bundled by the test and run before the page.
import { PreviewBackend } from "../../src/preview/backend";

interface Options {
  noRoot?: boolean;
  tracks?: number;
}

const options = (window as unknown as { __previewOptions?: Options }).__previewOptions ?? {};
const backend = new PreviewBackend({ tracks: options.tracks ?? undefined });
if (options.noRoot) backend.model.root = null;
const sent: { cmd: string; args: Record<string, unknown> }[] = [];
// When each command's answer was handed to the page (performance.now()), for the benchmark.
const answered: { cmd: string; at: number }[] = [];
const fail: Record<string, string> = {};
const harness = { backend, model: backend.model, sent, answered, fail, chosen: null as string | null };
(window as unknown as { __preview: typeof harness }).__preview = harness;

window.__TAVIK_IPC__ = {
  invoke(cmd, args) {
    sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
    const refusal = fail[cmd];
    if (refusal !== undefined) return Promise.reject(refusal);
    if (cmd === "set_root") backend.model.root = String(args.root);
    return backend.invoke(cmd, args).then((value) => {
      answered.push({ cmd, at: performance.now() });
      return value;
    });
  },
  listen: (event, handler) => backend.listen(event, handler),
  chooseFolder: () => Promise.resolve(harness.chosen),
  test: {},
};
