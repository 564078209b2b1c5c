// The window's own rules: request forms, change marks, relative times, project sections, the tree.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Native, projectRequest, type Bridge, type Entry, type ProjectInfo } from "../src/native";
import { changeCounts, wordMarks } from "../src/util/changes";
import { byteSize, duration, relativeTime } from "../src/util/time";
import { projectSections } from "../src/ui/Sidebar";
import { treeRows, windowOf } from "../src/ui/FilesPanel";
import { newestExport } from "../src/ui/Blocks";
import { linkStateText, maskedToken } from "../src/ui/SettingsView";
import { scriptMarks } from "../src/recording/script";
import { jsonSyntaxError } from "../src/page/jsonSyntax";
import { readFileSync } from "node:fs";

function recorder(answer: unknown = null, fail?: unknown) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const bridge: Bridge = {
    platform: "linux",
    invoke: (name, args) => {
      calls.push([name, args]);
      return fail === undefined ? Promise.resolve(answer) : Promise.reject(fail);
    },
    listen: () => () => {},
    convertFileSrc: (p) => `asset://localhost/${encodeURIComponent(p)}`,
  };
  return { calls, native: new Native(bridge) };
}

test('project requests carry their tag under "request" beside their fields', async () => {
  assert.deepEqual(projectRequest("rename", { path: "media/a.png", name: "b.png" }), {
    path: "media/a.png",
    name: "b.png",
    request: "rename",
  });
  const { calls, native } = recorder([]);
  await native.request("search", { query: "dawn", includeHidden: false, includeArchive: true });
  await native.request("emptyArchive", {});
  assert.deepEqual(calls, [
    ["project_request", { request: { query: "dawn", includeHidden: false, includeArchive: true, request: "search" } }],
    ["project_request", { request: { request: "emptyArchive" } }],
  ]);
});

test("commands pass their arguments by the table's keys; a flag left out is sent as null", async () => {
  const { calls, native } = recorder(null);
  await native.projectMark("/p", { pinned: true });
  await native.settingsChange({ show_archive: true });
  await native.fsImport(["/tmp/a.png"], "media");
  await native.agentLink("codex");
  assert.deepEqual(calls, [
    ["project_mark", { path: "/p", pinned: true, done: null }],
    ["settings_change", { change: { show_archive: true } }],
    ["fs_import", { sources: ["/tmp/a.png"], folder: "media" }],
    ["agent_link", { agent: "codex" }],
  ]);
});

test("a refusal arrives as the native side's own text", async () => {
  const { native } = recorder(null, "no project is open");
  await assert.rejects(native.request("pages", {}), { message: "no project is open" });
});

test("asset URLs name the file under the project root, with a version once it changed", () => {
  const { native } = recorder();
  assert.equal(
    native.assetUrl("/home/me/P", "media/a b.png"),
    "asset://localhost/%2Fhome%2Fme%2FP%2Fmedia%2Fa%20b.png",
  );
  assert.equal(native.assetUrl("/home/me/P", "x.png", 3), "asset://localhost/%2Fhome%2Fme%2FP%2Fx.png?v=3");
  assert.equal(native.assetUrl("/home/me/P", ""), "asset://localhost/%2Fhome%2Fme%2FP");
});

test("tracked changes weave the old words into the new text", () => {
  const marks = wordMarks("The team arrives with coffee.", "The whole team arrives.");
  assert.deepEqual(
    marks.filter((m) => m.kind !== "same").map((m) => [m.kind, m.text.trim()]),
    [
      ["inserted", "whole"],
      ["deleted", "with coffee"],
    ],
  );
  assert.equal(
    marks
      .filter((m) => m.kind !== "deleted")
      .map((m) => m.text)
      .join(""),
    "The whole team arrives.",
  );
  assert.deepEqual(changeCounts(marks), { inserted: 1, deleted: 2 });
});

test("activity times read as a person says them", () => {
  const now = new Date(2026, 5, 10, 15, 0, 0).getTime();
  const cases: Array<[number, string]> = [
    [now - 10_000, "just now"],
    [now - 3 * 60_000, "3 min ago"],
    [now - 59 * 60_000, "59 min ago"],
    [now - 2 * 3600_000, "2 h ago"],
    [new Date(2026, 5, 9, 9, 0).getTime(), "yesterday"],
    [new Date(2026, 5, 6, 12, 0).getTime(), "4 days ago"],
    [now + 5 * 60_000, "just now"], // a clock a little ahead
  ];
  for (const [then, said] of cases) assert.equal(relativeTime(then, now), said);
  assert.match(relativeTime(new Date(2026, 0, 2).getTime(), now), /2/);
  assert.equal(duration(4.5), "4.5 s");
  assert.equal(duration(125), "2:05");
  assert.equal(duration(null), "–");
  assert.equal(byteSize(1536), "1.5 KB");
});

const project = (name: string, extra: Partial<ProjectInfo> = {}): ProjectInfo => ({
  name,
  root: `/p/${name}`,
  setUp: true,
  updated: false,
  pinned: false,
  done: false,
  ...extra,
});

test("projects fall into pinned, their groups or recent, and done", () => {
  const list = [
    project("a", { pinned: true }),
    project("b", { group: "Client" }),
    project("c"),
    project("d", { done: true, group: "Client" }),
    project("e", { group: " Client " }),
  ];
  const titles = (grouped: boolean) =>
    projectSections(list, grouped).map((s) => [s.title, s.projects.map((p) => p.name).join("")]);
  assert.deepEqual(titles(false), [
    ["Pinned", "a"],
    ["Recent", "bce"],
    ["Done", "d"],
  ]);
  assert.deepEqual(titles(true), [
    ["Pinned", "a"],
    ["Client", "be"],
    ["Other", "c"],
    ["Done", "d"],
  ]);
  assert.deepEqual(
    projectSections([project("x")], true).map((s) => s.title),
    ["Recent"],
  );
});

const entry = (path: string, kind: Entry["kind"] = "file"): Entry => ({
  name: path.split("/").pop()!,
  path,
  kind,
  media: "other",
  hidden: path.split("/").pop()!.startsWith("."),
});

test("the tree shows opened folders' entries under them, as the settings allow", () => {
  const listings = new Map<string, Entry[]>([
    ["", [entry(".archive", "folder"), entry(".notes"), entry("media", "folder"), entry("Film", "timeline")]],
    ["media", [entry("media/a.png"), entry("media/sub", "folder")]],
    ["media/sub", [entry("media/sub/deep.png")]],
  ]);
  const visible = (e: Entry) => (e.path === ".archive" ? false : !e.hidden);
  const rows = (expanded: string[]) =>
    treeRows(listings, new Set(expanded), visible).map((r) => `${r.depth}:${r.entry.path}${r.open ? "/" : ""}`);
  assert.deepEqual(rows([]), ["0:media", "0:Film"]);
  assert.deepEqual(rows(["media"]), ["0:media/", "1:media/a.png", "1:media/sub", "0:Film"]);
  assert.deepEqual(rows(["media", "media/sub"]), [
    "0:media/",
    "1:media/a.png",
    "1:media/sub/",
    "2:media/sub/deep.png",
    "0:Film",
  ]);
  assert.deepEqual(rows(["media/sub"]), ["0:media", "0:Film"]); // under a closed folder nothing shows
});

test("only the rows in view are drawn, even for twenty thousand", () => {
  assert.deepEqual(windowOf(20_000, 0, 560), [0, 28]);
  const [first, last] = windowOf(20_000, 28 * 10_000, 560);
  assert.ok(first > 9_980 && last < 10_030 && last - first < 50);
  assert.deepEqual(windowOf(5, 0, 560), [0, 5]);
});

test("a video block plays the newest export of its timeline", () => {
  const files = ["Film.mp4", "Film 2.mp4", "Film 10.mp4", "Film final.mp4", "Other.mp4", "Film 3.mov"].map((n) =>
    entry(`Exports/${n}`),
  );
  assert.equal(newestExport("Film", files), "Exports/Film 10.mp4");
  assert.equal(newestExport("media/Film", [entry("media/Exports/Film.mp4")]), "media/Exports/Film.mp4");
  assert.equal(newestExport("Film", [entry("Exports/Film copy.mp4")]), null);
});

test("link states are said in words, and the token is never in the masked text", () => {
  assert.equal(linkStateText({ link: "missing" }), "not linked");
  assert.equal(linkStateText({ link: "elsewhere" }), "linked to another program or configuration folder");
  assert.equal(linkStateText({ link: "unreadable", error: "bad TOML" }), "cannot read its settings: bad TOML");
  const token = "s3cret-token-value-0123456789abcdef";
  assert.ok(!maskedToken(token).includes("s3cret"));
});

test("Markdown is read with raw HTML off, links and pictures resolved against the page's folder", async () => {
  const { renderMarkdown } = await import("../src/page/markdown");
  const html = renderMarkdown(
    "<script>alert(1)</script>\n\n[Script](Script.md) [site](https://example.org) [x](javascript:alert(1)) [top](#top)\n\n![Dawn](../media/dawn%20one.png) ![web](https://x.example/a.png)\n",
    {
      folder: "corvalen",
      assetUrl: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    },
  );
  assert.ok(!html.includes("<script>"));
  assert.ok(html.includes("&lt;script&gt;"));
  assert.ok(html.includes('data-project="corvalen/Script.md"'));
  assert.ok(html.includes('data-web="https://example.org"'));
  assert.ok(!html.includes('href="javascript:'));
  assert.ok(html.includes('data-anchor="top"'));
  assert.ok(html.includes('src="asset://localhost/media%2Fdawn%20one.png"'));
  assert.ok(!html.includes('src="https://x.example'), "pictures from the web are not loaded");
});

test("a timeline counts as changed for what it plays, not for a changed selection", async () => {
  const { timelineChanged } = await import("../src/ui/Blocks");
  const part = {
    id: "part-1",
    name: "Visuals",
    options: [
      { id: "option-1", path: "a.png" },
      { id: "option-2", path: "b.png" },
    ],
  };
  const timeline = (selected: string, duration: number) => ({
    type: "timeline",
    version: 4,
    id: "timeline-00000000",
    scenes: [{ id: "scene-1", duration, parts: [{ ...part, selectedOptionId: selected }] }],
  });
  assert.equal(timelineChanged(timeline("option-1", 3), timeline("option-2", 3)), false);
  assert.equal(timelineChanged(timeline("option-1", 3), timeline("option-1", 4)), true);
  assert.equal(timelineChanged(undefined, timeline("option-1", 3)), false);
});

test("a script line's stresses and pauses are read as marks; other slashes and asterisks stay", () => {
  const cases: Array<[string, string]> = [
    ["Every *launch* starts / before sunrise.", "Every |*launch*| starts|/|before sunrise."],
    ["Then *right now* // go", "Then |*right now*|//|go"],
    ["/ first and last //", "/|first and last|//"],
    ["a // / b", "a|//|/|b"],
    ["and/or 2 * 3 * 4, a*b", "and/or 2 * 3 * 4, a*b"],
    ["** and * loose *", "** and * loose *"],
    ["path /usr and 1/2", "path /usr and 1/2"],
  ];
  for (const [line, marked] of cases) {
    const shown = scriptMarks(line)
      .map((m) => (m.kind === "words" ? m.text : m.kind === "stress" ? `*${m.text}*` : m.long ? "//" : "/"))
      .join("|");
    assert.equal(shown, marked, line);
  }
});

test("why a text is not JSON is said as the program's reader says it, with its place", () => {
  const cases = JSON.parse(readFileSync(new URL("cases/json_syntax.json", import.meta.url), "utf8")) as Array<{
    text: string;
    error: string | null;
  }>;
  for (const c of cases) assert.equal(jsonSyntaxError(c.text), c.error, c.text);
});
