import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";
import { lxWorkerSource } from "./src/features/plugins/worker/worker-bundle-plugin";

export default defineConfig({
  plugins: [lxWorkerSource(fileURLToPath(new URL("./src", import.meta.url)), false)],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
