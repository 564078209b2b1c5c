// Starts the server an agent app's entry names, as the app does: the official SDK client's stdio
// transport runs the entry's command and arguments with the entry's env over the transport's
// default environment (of which only what this process was given, HOME and PATH, is set), then
// asks for the tools. The entry comes as the one argument, its JSON text.

import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const entry = JSON.parse(process.argv[2]);
const transport = new StdioClientTransport({
  command: entry.command,
  args: entry.args,
  env: entry.env ?? {},
  stderr: "inherit",
});
const client = new Client({ name: "corvalen-linked-test", version: "1.0.0" });
try {
  await client.connect(transport);
  const tools = (await client.listTools()).tools;
  assert.ok(tools.length > 0);
  await client.close();
  console.log(`tools/list answered with ${tools.length} tools`);
} catch (error) {
  console.error(error?.stack ?? String(error));
  process.exit(1);
}
