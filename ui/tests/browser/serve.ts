// Serves the built page with vite preview on 127.0.0.1 for the browser suite: the build folder's
// page when LUMBRA_UI_DIST names it (as CTest does), otherwise a fresh build in a temporary folder.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build, preview } from "vite";
import type { GlobalSetupContext } from "vitest/node";

const UI = resolve(import.meta.dirname ?? new URL(".", import.meta.url).pathname, "../..");

export default async function serve({ provide }: GlobalSetupContext) {
  let dist = process.env.LUMBRA_UI_DIST;
  let temporary: string | undefined;
  if (dist === undefined || dist === "") {
    temporary = mkdtempSync(join(tmpdir(), "lumbra-ui-"));
    dist = temporary;
    await build({ root: UI, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
  }
  const server = await preview({
    root: UI,
    logLevel: "warn",
    build: { outDir: dist },
    preview: { host: "127.0.0.1", port: 0, strictPort: true, open: false },
  });
  const address = server.httpServer.address();
  if (address === null || typeof address === "string") throw new Error("preview has no port");
  provide("previewUrl", `http://127.0.0.1:${address.port}/`);
  provide("distDir", dist);
  return async () => {
    await new Promise<void>((done) => server.httpServer.close(() => done()));
    if (temporary !== undefined) rmSync(temporary, { recursive: true, force: true });
  };
}

declare module "vitest" {
  export interface ProvidedContext {
    previewUrl: string;
    distDir: string;
  }
}
