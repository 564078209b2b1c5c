// Tracked changes on the page: for every pair of the shared case table, taking all the marks gives
// the new page exactly and refusing them all gives the old one, as the window draws each.
import "./dom";
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { comparePages, type Piece } from "../src/page/compare";
import { segments } from "../src/page/blocks";
import { renderMarkdown } from "../src/page/markdown";
import { fieldChanges } from "../src/ui/BlockChanges";

interface Case {
  name: string;
  before: string;
  after: string;
  changed: string[];
  inserted: string[];
  deleted: string[];
  blocks?: string[];
  notes?: string[];
}
const table = JSON.parse(readFileSync(new URL("./cases/tracked.json", import.meta.url), "utf8")) as {
  folder: string;
  cases: Case[];
};
const ctx = { folder: table.folder, assetUrl: (p: string) => `asset://localhost/${encodeURIComponent(p)}` };

// What a page draws, in order: its Markdown as HTML (neighbouring pieces joined) and its blocks.
function plain(text: string): string[] {
  const out: string[] = [];
  for (const s of segments(text, table.folder)) {
    if (s.kind === "markdown") push(out, renderMarkdown(s.text, ctx));
    else for (const b of s.blocks) out.push(JSON.stringify(b));
  }
  return out;
}

function push(out: string[], html: string) {
  if (out.length > 0 && !out[out.length - 1]!.startsWith("{")) out[out.length - 1] += html;
  else if (html !== "") out.push(html);
}

// Every mark settled one way: the accepted page keeps insertions, the rejected one deletions.
function settled(pieces: Piece[], accept: boolean): string[] {
  const out: string[] = [];
  for (const piece of pieces) {
    if (piece.kind === "block") {
      if (piece.state === (accept ? "deleted" : "inserted")) continue;
      out.push(JSON.stringify(accept || !piece.was ? piece.block : piece.was));
      continue;
    }
    const host = document.createElement("div");
    host.innerHTML = piece.html;
    const [keep, drop] = accept ? ["ins", "del"] : ["del", "ins"];
    for (const e of host.querySelectorAll(`${drop}, .block-${accept ? "deleted" : "inserted"}`)) remove(e);
    for (const e of host.querySelectorAll(keep)) e.replaceWith(...e.childNodes);
    for (const e of host.querySelectorAll("[class]")) {
      e.classList.remove("changed", "block-inserted", "block-deleted");
      if (e.classList.length === 0) e.removeAttribute("class");
    }
    push(out, host.innerHTML);
  }
  return out;
}

for (const c of table.cases) {
  test(`tracked changes: ${c.name}`, () => {
    const pieces = comparePages(c.before, c.after, ctx);
    assert.deepEqual(settled(pieces, true), plain(c.after), "accepting every mark gives the new page");
    assert.deepEqual(settled(pieces, false), plain(c.before), "rejecting every mark gives the old page");
    const host = document.createElement("div");
    host.innerHTML = pieces.map((p) => (p.kind === "markdown" ? p.html : "")).join("");
    const texts = (selector: string) => [...host.querySelectorAll(selector)].map((e) => e.textContent?.trim());
    assert.deepEqual(
      [...host.querySelectorAll(".changed")].map((e) => e.tagName.toLowerCase()),
      c.changed,
    );
    assert.deepEqual(texts("ins"), c.inserted);
    assert.deepEqual(texts("del"), c.deleted);
    assert.deepEqual(
      pieces.flatMap((p) => (p.kind === "block" && p.state !== "same" ? [`${p.state} ${p.block.kind}`] : [])),
      c.blocks ?? [],
    );
    const notes = pieces.flatMap((p) => (p.kind === "block" && p.was ? fieldChanges(p.was, p.block) : []));
    assert.deepEqual(
      notes.map((n) => `${n.label}: ${n.was ?? ""} → ${n.now ?? ""}`.replace(":  →", ": →")),
      c.notes ?? [],
    );
  });
}

// An element taken out takes the line break after it along.
function remove(e: Element) {
  const next = e.nextSibling;
  if (next?.nodeType === Node.TEXT_NODE && next.textContent === "\n") next.remove();
  e.remove();
}
