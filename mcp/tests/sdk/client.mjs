// Drives the MCP endpoint with the official TypeScript SDK client over Streamable HTTP with the
// bearer token. Reads the url and the token from CORVALEN_MCP_URL and CORVALEN_MCP_TOKEN; exits 0
// when every step answered as expected, else prints the failure and exits 1.

import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { LATEST_PROTOCOL_VERSION } from "@modelcontextprotocol/sdk/types.js";

const url = new URL(process.env.CORVALEN_MCP_URL);
const token = process.env.CORVALEN_MCP_TOKEN;

// Every JSON-RPC message the client posts, to see what it asked for.
const posted = [];
const recordingFetch = async (input, init) => {
  if (init?.method === "POST" && typeof init.body === "string") {
    posted.push(JSON.parse(init.body));
  }
  return fetch(input, init);
};

function connectWith(bearer) {
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
    fetch: recordingFetch,
  });
  const client = new Client({ name: "corvalen-sdk-test", version: "1.0.0" });
  return { client, transport };
}

async function main() {
  const { client, transport } = connectWith(token);
  await client.connect(transport);

  // The client asks for its newest version; the server's newest is what it agrees on.
  const initialize = posted.find((message) => message.method === "initialize");
  assert.ok(initialize, "initialize was sent");
  assert.equal(initialize.params.protocolVersion, LATEST_PROTOCOL_VERSION);
  assert.notEqual(LATEST_PROTOCOL_VERSION, "2025-06-18", "the client must ask for a newer one");
  assert.equal(transport.protocolVersion, "2025-06-18");
  assert.deepEqual(client.getServerVersion(), {
    name: "corvalen",
    title: "Corvalen",
    version: "0.1.0",
  });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.ok(
    client
      .getInstructions()
      .startsWith("Corvalen is a desktop app where the user follows their video projects"),
  );

  assert.deepEqual(await client.ping(), {});
  // The whole catalogue, each input schema accepted by the SDK's own checks.
  const tools = (await client.listTools()).tools;
  assert.equal(tools.length, 45);
  assert.equal(tools[0].name, "get_project");
  assert.equal(tools.at(-1).name, "update_app");
  const call = await client.callTool({ name: "list_file", arguments: {} });
  assert.equal(call.isError, true);
  assert.deepEqual(call.content, [{ type: "text", text: 'there is no tool called "list_file"' }]);
  // A success carries the answer as pretty JSON text and, for an object, as structured content.
  const settings = await client.callTool({ name: "get_settings", arguments: {} });
  assert.notEqual(settings.isError, true);
  assert.equal(typeof settings.structuredContent, "object");
  assert.deepEqual(JSON.parse(settings.content[0].text), settings.structuredContent);
  await client.close();

  // A wrong token is refused before the handshake.
  const refused = connectWith(`${token}x`);
  await assert.rejects(refused.client.connect(refused.transport), /401|bearer token|nauthorized/i);

  console.log("sdk client: initialize, ping, tools/list and tools/call answered");
}

main().catch((error) => {
  console.error(error?.stack ?? String(error));
  process.exit(1);
});
