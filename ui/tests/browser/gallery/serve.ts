// Builds the gallery page (the controls on the preview's library) into a temporary folder and
// serves it with vite preview on 127.0.0.1; the returned function stops the server and removes
// the folder.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build, preview } from "vite";

const UI = resolve(import.meta.dirname, "../../..");

export async function serve_gallery(): Promise<{ url: string; stop: () => Promise<void> }> {
  const dist = mkdtempSync(join(tmpdir(), "lumbra-gallery-"));
  await build({
    root: UI,
    logLevel: "warn",
    build: {
      outDir: dist,
      emptyOutDir: true,
      rollupOptions: { input: join(UI, "tests/browser/gallery/index.html") },
    },
  });
  const server = await preview({
    root: UI,
    logLevel: "warn",
    build: { outDir: dist },
    preview: { host: "127.0.0.1", port: 0, strictPort: true, open: false },
  });
  const address = server.httpServer.address();
  if (address === null || typeof address === "string") throw new Error("preview has no port");
  return {
    url: `http://127.0.0.1:${address.port}/tests/browser/gallery/index.html`,
    stop: async () => {
      await new Promise<void>((done) => server.httpServer.close(() => done()));
      rmSync(dist, { recursive: true, force: true });
    },
  };
}
