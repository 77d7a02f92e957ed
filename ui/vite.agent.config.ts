// The preview's scripted agent built on its own as a node program (build/…/ui/agent/
// scripted-agent.mjs), for the tests that run it behind the real bridge. It is never part of the
// page.
import { defineConfig } from "vite";

export default defineConfig({
  cacheDir: process.env.LUMBRA_UI_CACHE_DIR ?? "node_modules/.vite",
  publicDir: false,
  build: {
    ssr: "src/preview/scripted-agent-main.ts",
    target: "node18",
    minify: false,
    emptyOutDir: false,
    reportCompressedSize: false,
    rollupOptions: { output: { format: "es", entryFileNames: "scripted-agent.mjs" } },
  },
});
