// Times file listings through one official MCP TypeScript SDK client against two servers in the
// same run: the Corvalen endpoint (Streamable HTTP, list_files and find_files) and the reference
// filesystem server (stdio, list_directory and search_files) over the same folder. Reads
// CORVALEN_MCP_URL, CORVALEN_MCP_TOKEN, CORVALEN_ROOT (the project folder), CORVALEN_LIST (the
// folder of many entries, relative), CORVALEN_QUERY (a name part) and CORVALEN_ROUNDS. Prints one
// JSON line of mean milliseconds per call.

import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { performance } from "node:perf_hooks";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const env = process.env;
const root = env.CORVALEN_ROOT;
const rounds = Number(env.CORVALEN_ROUNDS ?? "20");
const require = createRequire(import.meta.url);

async function connect(transport) {
  const client = new Client({ name: "corvalen-files-bench", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

// Mean milliseconds of one call, after two calls that warm up; `check` looks at every answer.
async function time(client, name, args, check) {
  for (let i = 0; i < 2; ++i) {
    check(await client.callTool({ name, arguments: args }));
  }
  const start = performance.now();
  for (let i = 0; i < rounds; ++i) {
    check(await client.callTool({ name, arguments: args }));
  }
  return (performance.now() - start) / rounds;
}

async function main() {
  const ours = await connect(
    new StreamableHTTPClientTransport(new URL(env.CORVALEN_MCP_URL), {
      requestInit: { headers: { Authorization: `Bearer ${env.CORVALEN_MCP_TOKEN}` } },
    }),
  );
  const reference = await connect(
    new StdioClientTransport({
      command: process.execPath,
      args: [require.resolve("@modelcontextprotocol/server-filesystem/dist/index.js"), root],
      stderr: "ignore",
    }),
  );

  const entries = (result) => {
    assert.notEqual(result.isError, true, result.content?.[0]?.text);
    return result.structuredContent?.entries?.length ?? -1;
  };
  const lines = (result) => {
    assert.notEqual(result.isError, true, result.content?.[0]?.text);
    return result.content[0].text.split("\n").filter((line) => line.length > 0).length;
  };
  let listed = 0;
  let found = 0;
  const out = {
    list_ours: await time(ours, "list_files", { path: env.CORVALEN_LIST, depth: 1 }, (r) => {
      listed = entries(r);
    }),
    list_reference: await time(
      reference,
      "list_directory",
      { path: `${root}/${env.CORVALEN_LIST}` },
      (r) => assert.equal(lines(r), listed),
    ),
    find_ours: await time(ours, "find_files", { query: env.CORVALEN_QUERY }, (r) => {
      found = entries(r);
    }),
    find_reference: await time(
      reference,
      "search_files",
      { path: root, pattern: `**/*${env.CORVALEN_QUERY}*` },
      (r) => assert.equal(lines(r), found),
    ),
  };
  out.listed = listed;
  out.found = found;
  await ours.close();
  await reference.close();
  console.log(JSON.stringify(out));
}

main().catch((error) => {
  console.error(error?.stack ?? String(error));
  process.exit(1);
});
