// A whole project round trip through the tools with the official MCP TypeScript SDK client:
// create a project, write and read a text file, build a timeline from a data: URL and a picture on
// the computer, undo an edit, script a recording and export the timeline. Reads
// CORVALEN_MCP_URL, CORVALEN_MCP_TOKEN, CORVALEN_PROJECT (a folder to create) and
// CORVALEN_PICTURE (a picture outside it). Prints one JSON line: every project file that the
// answers said exists; exits 1 with the failure when an answer is not as expected.

import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

// A picture of one red pixel.
const pixel =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQ" +
  "DwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const client = new Client({ name: "corvalen-round-trip", version: "1.0.0" });

// The answer of a call that must succeed: its structured content, which its text repeats.
async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, `${name}: ${result.content?.[0]?.text}`);
  const answer = JSON.parse(result.content[0].text);
  assert.deepEqual(result.structuredContent, answer, `${name} answers its text`);
  return answer;
}

async function main() {
  const transport = new StreamableHTTPClientTransport(new URL(process.env.CORVALEN_MCP_URL), {
    requestInit: { headers: { Authorization: `Bearer ${process.env.CORVALEN_MCP_TOKEN}` } },
  });
  await client.connect(transport);
  const files = [];

  const created = await call("create_project", { path: process.env.CORVALEN_PROJECT });
  assert.equal(created.open, true);
  assert.equal(created.setUp, true);
  files.push(...created.pages.map((page) => page.entry.path), "corvalen/project.json");
  const project = await call("get_project");
  files.push(...project.timelines.map((folder) => `${folder}/metadata.json`));

  // An agent's rewrite of a file waits for the user's review.
  assert.deepEqual(await call("write_text_file", { path: "notes/plan.md", content: "first" }), {
    inReview: false,
    path: "notes/plan.md",
  });
  assert.equal((await call("read_text_file", { path: "notes/plan.md" })).inReview, false);
  await call("write_text_file", { path: "notes/plan.md", content: "second" });
  assert.deepEqual(await call("read_text_file", { path: "./notes/plan.md" }), {
    content: "second",
    inReview: true,
    path: "./notes/plan.md",
  });
  files.push("notes/plan.md");

  const timeline = await call("create_timeline", { name: "Cut" });
  assert.deepEqual(timeline.scenes, []);
  files.push("Cut/metadata.json");
  const added = await call("add_scenes", {
    timeline: "Cut",
    scenes: [
      { title: "Red", duration: 0.5, parts: [{ name: "Visuals", options: [{ source: pixel }] }] },
      {
        duration: 0.75,
        parts: [{ name: "Visuals", options: [{ source: process.env.CORVALEN_PICTURE }] }],
      },
    ],
  });
  assert.equal(added.duration, 1.25);
  assert.equal(added.sceneIds.length, 2);
  const summary = await call("get_timeline", { timeline: "Cut/metadata.json" });
  assert.equal(summary.duration, 1.25);
  assert.deepEqual(
    summary.scenes.map((scene) => [scene.id, scene.duration, scene.start]),
    [
      [added.sceneIds[0], 0.5, 0],
      [added.sceneIds[1], 0.75, 0.5],
    ],
  );
  for (const scene of summary.scenes) {
    files.push(...scene.parts.flatMap((part) => part.options.map((option) => option.path)));
  }

  // An edit taken back leaves the timeline as the batch made it.
  await call("update_scene", { timeline: "Cut", scene_id: added.sceneIds[0], duration: 3 });
  const undone = await call("undo_timeline", { timeline: "Cut" });
  assert.deepEqual(undone, summary);

  const recording = await call("create_recording", { name: "Voice" });
  files.push(`${recording.recording}/metadata.json`);
  const lines = await call("add_lines", {
    recording: recording.recording,
    lines: [{ text: "Red." }, { text: "Then the picture.", direction: "slowly" }],
  });
  assert.deepEqual(lines, { lineIds: ["line-1", "line-2"], lines: 2, recording: "Voice" });

  const exported = await call("export_timeline", { timeline: "Cut" });
  assert.equal(exported.path, "Exports/Cut.mp4");
  files.push(exported.path);

  await client.close();
  console.log(JSON.stringify({ files: files.sort() }));
}

main().catch((error) => {
  console.error(error?.stack ?? String(error));
  process.exit(1);
});
