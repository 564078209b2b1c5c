// The component-block reader against the case table that core's tests read too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fence, parse, resolve, row, segments, yes, type Segment } from "../src/page/blocks";

const cases = JSON.parse(readFileSync(new URL("./cases/components.json", import.meta.url), "utf8"));

// The table's form: line ranges are the window's own and not part of it.
function tableForm(list: Segment[]) {
  return list.map((s) => (s.kind === "markdown" ? { markdown: s.text } : { blocks: s.blocks }));
}

test("fence lines", () => {
  for (const c of cases.fence) assert.deepEqual(fence(c.line), c.fence, JSON.stringify(c.line));
});

test("component lines", () => {
  for (const c of cases.components) assert.deepEqual(parse(c.lines, c.folder), c.blocks, c.name);
});

test("page segments", () => {
  for (const c of cases.segments) assert.deepEqual(tableForm(segments(c.text, c.folder)), c.segments, c.name);
});

test("links to project paths", () => {
  for (const c of cases.resolve) assert.equal(resolve(c.folder, c.link), c.path, `${c.folder} | ${c.link}`);
});

test("rows and switches", () => {
  for (const c of cases.row) assert.deepEqual(row(c.text), c.row, c.text);
  for (const c of cases.yes) assert.equal(yes(c.text), c.yes, JSON.stringify(c.text));
});

test("segments carry the page lines they cover", () => {
  const text = "Intro\n\n```corvalen\nstatus: a\n```\nOutro\nmore\n";
  assert.deepEqual(
    segments(text, "").map((s) => [s.kind, s.from, s.to]),
    [
      ["markdown", 0, 2],
      ["blocks", 2, 5],
      ["markdown", 5, 7],
    ],
  );
});
