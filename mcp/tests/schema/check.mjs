// Compiles every input schema of the tool catalogue with ajv, the JSON Schema validator that the
// MCP TypeScript SDK depends on, once configured as the SDK configures it and once strictly, and
// checks a few argument objects against them. Argument: the program that prints the catalogue.

import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
let Ajv, addFormats;
try {
  Ajv = require("ajv");
  addFormats = require("ajv-formats");
} catch {
  console.error(`ajv is missing: run "npm ci" in ${new URL(".", import.meta.url).pathname}`);
  process.exit(1);
}

const failures = [];
const fail = (text) => failures.push(text);

const tools = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));
if (tools.length !== 45) fail(`expected 45 tools, got ${tools.length}`);

const sdk = new Ajv({ strict: false, validateFormats: true, validateSchema: false, allErrors: true });
addFormats(sdk);
const strict = new Ajv({ strict: true, allErrors: true });

const validators = new Map();
for (const tool of tools) {
  for (const [label, ajv] of [["as the SDK compiles it", sdk], ["strictly", strict]]) {
    try {
      const validate = ajv.compile(tool.inputSchema);
      if (ajv === sdk) validators.set(tool.name, validate);
    } catch (error) {
      fail(`${tool.name}: the input schema does not compile ${label}: ${error.message}`);
    }
  }
  if (!strict.validateSchema(tool.inputSchema)) {
    fail(`${tool.name}: not a valid JSON Schema: ${strict.errorsText(strict.errors)}`);
  }
}

// [tool, arguments, accepted]
const samples = [
  ["get_project", {}, true],
  ["get_project", { zoom: 1 }, false],
  ["list_files", { path: "", depth: 10, include_hidden: true }, true],
  ["list_files", { depth: 11 }, false],
  ["list_files", { depth: 0 }, false],
  ["import_media", { source: "data:text/plain;base64,aGk=", folder: "" }, true],
  ["import_media", { folder: "" }, false],
  ["add_scene", { timeline: "t", duration: 0.25, parts: [{ name: "V", options: [{ source: "a" }] }] }, true],
  ["add_scene", { timeline: "t", duration: 0.2 }, false],
  ["add_scene", { timeline: "t", parts: [{ continues: true }] }, false],
  ["add_scenes", { timeline: "t", scenes: [{}] }, true],
  ["add_scenes", { timeline: "t", scenes: [] }, false],
  ["add_scenes", { timeline: "t", scenes: [{ zoom: 1 }] }, false],
  ["add_lines", { recording: "r", lines: [{ text: "Hello" }], index: 0 }, true],
  ["add_lines", { recording: "r", lines: [{ title: "no words" }] }, false],
  ["update_app", { source: "ci", run_id: 12, check_only: true }, true],
  ["update_app", { source: "beta" }, false],
  ["update_app", { run_id: 0 }, false],
  ["change_settings", { show_archive: true }, true],
  ["change_settings", { show_archive: "yes" }, false],
];
for (const [name, args, accepted] of samples) {
  const validate = validators.get(name);
  if (!validate) {
    fail(`${name}: no compiled schema`);
    continue;
  }
  if (validate(args) !== accepted) {
    fail(`${name}: ${JSON.stringify(args)} should be ${accepted ? "accepted" : "refused"}`);
  }
}

if (failures.length > 0) {
  for (const text of failures) console.error(text);
  process.exit(1);
}
console.log(`${tools.length} input schemas compile; ${samples.length} argument samples judged`);
