// Three suites: "unit" for logic and components in happy-dom, "contract" for the real back end's
// answers (printed by a program of the app's tests), "browser" for the built page in Debian's
// Chromium, served by vite preview on 127.0.0.1.
//
// Every suite shares the machine with the rest of CTest's run, so waits are bounded generously:
// expect.poll's own default of 1 s fails a correct page on a loaded machine.
import { defineWorkspace } from "vitest/config";

const expect = { poll: { timeout: 30_000, interval: 50 } };

export default defineWorkspace([
  {
    extends: "./vite.config.ts",
    test: {
      name: "unit",
      environment: "happy-dom",
      include: ["tests/unit/**/*.test.{ts,tsx}"],
      // The suite shares the machine with the rest of CTest's run: a component case that takes
      // 200 ms alone can take seconds there.
      testTimeout: 30_000,
      hookTimeout: 30_000,
      expect,
    },
  },
  {
    extends: "./vite.config.ts",
    test: {
      name: "contract",
      environment: "node",
      include: ["tests/contract/**/*.test.ts"],
      expect,
    },
  },
  {
    extends: "./vite.config.ts",
    test: {
      name: "browser",
      environment: "node",
      include: ["tests/browser/**/*.test.ts"],
      globalSetup: ["tests/browser/serve.ts"],
      testTimeout: 30_000,
      hookTimeout: 60_000,
      expect,
    },
  },
]);
