// Runs every test file under tests/ with node's test runner (node 20 takes no glob itself).
import { readdirSync } from "node:fs";
import { spawnSync } from "node:child_process";

const files = readdirSync(new URL(".", import.meta.url))
  .filter((f) => /\.test\.tsx?$/.test(f))
  .sort()
  .map((f) => `tests/${f}`);
const run = spawnSync(process.execPath, ["--import", "tsx", "--import", "./tests/styles.mjs", "--test", ...files], {
  stdio: "inherit",
});
process.exit(run.status ?? 1);
