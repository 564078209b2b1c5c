// Drives `corvalen mcp` the way agent apps do: the official SDK client's stdio transport starts
// the program and speaks to the running app through it. With CORVALEN_EXPECT=stopped no app is
// running: a request gets the bridge's own -32000 answer and a notification gets nothing.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const program = process.env.CORVALEN_PROGRAM;
const env = { ...process.env };

async function running() {
  const transport = new StdioClientTransport({ command: program, args: ["mcp"], env });
  const client = new Client({ name: "corvalen-stdio-test", version: "1.0.0" });
  await client.connect(transport);
  assert.deepEqual(await client.ping(), {});
  const tools = (await client.listTools()).tools;
  assert.equal(tools.length, 45);
  const settings = await client.callTool({ name: "get_settings", arguments: {} });
  assert.notEqual(settings.isError, true);
  assert.equal(typeof settings.structuredContent, "object");
  await client.close();
  console.log("stdio client: initialize, ping, tools/list and tools/call answered");
}

async function stopped() {
  const bridge = spawn(program, ["mcp"], { env, stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  bridge.stdout.on("data", (chunk) => (output += chunk));
  const ended = new Promise((resolve) => bridge.on("close", resolve));
  bridge.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
  bridge.stdin.end('{"jsonrpc":"2.0","id":1,"method":"ping"}\n');
  assert.equal(await ended, 0);
  assert.equal(
    output,
    '{"error":{"code":-32000,"message":"Corvalen is not running. Open the app (and a project ' +
      'folder in it), then try again."},"id":1,"jsonrpc":"2.0"}\n',
  );
  console.log("stdio client: not running answered");
}

(process.env.CORVALEN_EXPECT === "stopped" ? stopped() : running()).catch((error) => {
  console.error(error?.stack ?? String(error));
  process.exit(1);
});
