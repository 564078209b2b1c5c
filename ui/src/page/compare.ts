// Two versions of a page compared as pages, not as text: the block reader's pieces first (each
// Markdown block and each component block), then, inside a pair of matching blocks, their parts
// (list items, table cells) and finally their words. A mark only ever wraps what one version
// holds, so taking every insertion and dropping every deletion gives the new page exactly, and
// the reverse gives the old one.
//
// In the HTML: <ins> and <del> wrap words and pictures; an element added or taken away whole has
// the class "block-inserted" or "block-deleted"; every element holding a change has "changed".

import type { Token } from "markdown-it";
import { diffArrays } from "diff";
import { segments, type Block } from "./blocks";
import {
  escapeHtml,
  parseMarkdown,
  renderInline,
  renderMarkdown,
  renderToken,
  renderTokens,
  type RenderContext,
} from "./markdown";

export type ChangeState = "same" | "inserted" | "deleted" | "changed";

export type Piece =
  | { kind: "markdown"; html: string } // consecutive Markdown blocks, marks inside
  | { kind: "block"; state: ChangeState; block: Block; was?: Block }; // `was`: the old one, when changed

// A run of tokens that renders as one element (or one inline run): a block and its contents.
interface Group {
  tokens: Token[];
  key: string; // what it renders as: equal keys show the same
}

type Unit = { kind: "markdown"; group: Group } | { kind: "block"; block: Block; key: string };

type Op<T> =
  { op: "same"; a: T; b: T } | { op: "pair"; a: T; b: T } | { op: "deleted"; a: T } | { op: "inserted"; b: T };

// Lines up two sequences by their keys; within a stretch that differs, an old item and a later
// new item of the same kind pair up, in order, and the rest were taken away or added.
export function align<T>(old: T[], now: T[], key: (item: T) => string, kind: (item: T) => string): Op<T>[] {
  const ops: Op<T>[] = [];
  let removed: T[] = [];
  let added: T[] = [];
  const flush = () => {
    let k = 0;
    for (const a of removed) {
      let at = k;
      while (at < added.length && kind(added[at]!) !== kind(a)) at++;
      if (at === added.length) {
        ops.push({ op: "deleted", a });
        continue;
      }
      for (; k < at; k++) ops.push({ op: "inserted", b: added[k]! });
      ops.push({ op: "pair", a, b: added[at]! });
      k = at + 1;
    }
    for (; k < added.length; k++) ops.push({ op: "inserted", b: added[k]! });
    removed = [];
    added = [];
  };
  let i = 0;
  let j = 0;
  for (const part of diffArrays(old.map(key), now.map(key))) {
    const count = part.count ?? part.value.length;
    if (part.removed) removed.push(...old.slice(i, (i += count)));
    else if (part.added) added.push(...now.slice(j, (j += count)));
    else {
      flush();
      for (let n = 0; n < count; n++) ops.push({ op: "same", a: old[i++]!, b: now[j++]! });
    }
  }
  flush();
  return ops;
}

// The groups of a token run at one nesting level.
function groups(tokens: Token[], ctx: RenderContext): Group[] {
  const out: Group[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const open = tokens[i]!;
    let end = i;
    if (open.nesting === 1) {
      end = i + 1;
      while (end < tokens.length && !(tokens[end]!.level === open.level && tokens[end]!.nesting === -1)) end++;
    }
    const slice = tokens.slice(i, end + 1);
    out.push({ tokens: slice, key: render(slice, ctx) });
    i = end;
  }
  return out;
}

const render = (tokens: Token[], ctx: RenderContext) =>
  tokens.length === 1 && tokens[0]!.type === "inline"
    ? renderInline(tokens[0]!.children ?? [], ctx)
    : renderTokens(tokens, ctx);

const groupKind = (g: Group) => `${g.tokens[0]!.type}:${g.tokens[0]!.tag}`;

function markupUnits(text: string, ctx: RenderContext): Unit[] {
  const tokens = parseMarkdown(text, ctx);
  return groups(tokens, ctx).map((group) => ({ kind: "markdown", group }));
}

function pageUnits(text: string, ctx: RenderContext): Unit[] {
  return segments(text, ctx.folder).flatMap((segment): Unit[] =>
    segment.kind === "markdown"
      ? markupUnits(segment.text, ctx)
      : segment.blocks.map((block) => ({ kind: "block", block, key: JSON.stringify(block) })),
  );
}

const unitKey = (u: Unit) => (u.kind === "markdown" ? `m${u.group.key}` : `b${u.key}`);
const unitKind = (u: Unit) => (u.kind === "markdown" ? groupKind(u.group) : `block:${u.block.kind}`);

// A page with nothing to mark, in the same pieces.
export function pagePieces(text: string, ctx: RenderContext): Piece[] {
  return segments(text, ctx.folder).flatMap((segment): Piece[] =>
    segment.kind === "markdown"
      ? [{ kind: "markdown", html: renderMarkdown(segment.text, ctx) }]
      : segment.blocks.map((block) => ({ kind: "block", state: "same", block })),
  );
}

export function comparePages(before: string, after: string, ctx: RenderContext): Piece[] {
  const pieces: Piece[] = [];
  const html = (text: string) => {
    const last = pieces[pieces.length - 1];
    if (last?.kind === "markdown") last.html += text;
    else pieces.push({ kind: "markdown", html: text });
  };
  for (const op of align(pageUnits(before, ctx), pageUnits(after, ctx), unitKey, unitKind)) {
    const unit = op.op === "inserted" ? op.b : op.a;
    if (unit.kind === "markdown") {
      if (op.op === "same") html(op.b.kind === "markdown" ? op.b.group.key : "");
      else if (op.op === "pair") html(compareGroups(op.a, op.b, ctx));
      else html(whole(unit.group, op.op, ctx));
    } else if (op.op === "pair" && op.b.kind === "block") {
      pieces.push({ kind: "block", state: "changed", block: op.b.block, was: unit.block });
    } else {
      const block = op.op === "same" && op.b.kind === "block" ? op.b.block : unit.block;
      pieces.push({ kind: "block", state: op.op === "pair" ? "changed" : op.op, block });
    }
  }
  return pieces;
}

function compareGroups(a: Unit, b: Unit, ctx: RenderContext): string {
  if (a.kind !== "markdown" || b.kind !== "markdown") return "";
  return pair(a.group, b.group, ctx)?.html ?? whole(a.group, "deleted", ctx) + whole(b.group, "inserted", ctx);
}

// An element added or taken away as a whole. A paragraph that draws no element of its own (in a
// tight list) is wrapped instead.
function whole(group: Group, state: "inserted" | "deleted", ctx: RenderContext): string {
  const open = group.tokens[0]!;
  if (!drawsElement(group)) {
    const tag = state === "inserted" ? "ins" : "del";
    if (open.nesting === 1) return `<${tag}>${render(group.tokens.slice(1, -1), ctx)}</${tag}>`;
    if (open.type === "inline") return `<${tag}>${group.key}</${tag}>`;
  }
  open.attrJoin("class", `block-${state} changed`);
  return render(group.tokens, ctx);
}

interface Paired {
  html: string;
  // The change sits in this group's own text: the element that draws it carries the mark.
  inText: boolean;
}

// Two groups of the same kind, compared inside; null when they are too unlike to read as one
// edited block, which then shows as one taken away and one added.
function pair(a: Group, b: Group, ctx: RenderContext): Paired | null {
  if (a.tokens.length === 1 || b.tokens.length === 1) {
    if (a.tokens[0]!.type !== "inline" || b.tokens[0]!.type !== "inline") return null;
    const html = inlineChanges(a.tokens[0]!.children ?? [], b.tokens[0]!.children ?? [], ctx);
    return html === null ? null : { html, inText: true };
  }
  const openB = b.tokens[0]!;
  if (renderToken(a.tokens, 0, ctx) !== renderToken(b.tokens, 0, ctx)) return null;
  let inner = "";
  let inText = false;
  for (const op of align(groups(a.tokens.slice(1, -1), ctx), groups(b.tokens.slice(1, -1), ctx), keyOf, groupKind)) {
    if (op.op === "same") {
      inner += op.b.key;
      continue;
    }
    const child = op.op === "pair" ? pair(op.a, op.b, ctx) : null;
    if (child) {
      inner += child.html;
      inText ||= child.inText;
      continue;
    }
    // Text that cannot be marked word by word makes its whole block the change.
    if (op.op === "pair" && op.a.tokens[0]!.type === "inline") return null;
    if (op.op !== "inserted") inner += whole(op.a, "deleted", ctx);
    if (op.op !== "deleted") inner += whole(op.b, "inserted", ctx);
    // What draws no element of its own is marked on this one.
    inText ||= !drawsElement(op.op === "inserted" ? op.b : op.a);
  }
  if (openB.hidden) return { html: inner, inText };
  if (inText) openB.attrJoin("class", "changed");
  const last = b.tokens.length - 1;
  return { html: renderToken(b.tokens, 0, ctx) + inner + renderToken(b.tokens, last, ctx), inText: false };
}

const keyOf = (g: Group) => g.key;
const drawsElement = (g: Group) => g.tokens[0]!.nesting === 1 && !g.tokens[0]!.hidden;

// Words, spaces and single signs: what a change inside a line is measured in.
const WORD = /\s+|[\p{L}\p{N}_'’]+|[^\s\p{L}\p{N}_'’]/gu;

// Below this many characters (a heading, a label) a rewrite still reads best as one edited line.
const SHORT = 40;

// The inline contents of two blocks with their words marked. Formatting and links stay as the
// new version has them, so both must have the same ones; null when they differ or when too
// little is shared for a word-by-word reading to help.
function inlineChanges(a: Token[], b: Token[], ctx: RenderContext): string | null {
  const slotsA = slots(a, ctx);
  const slotsB = slots(b, ctx);
  if (slotsA.frames.join("\u0000") !== slotsB.frames.join("\u0000")) return null;
  let html = "";
  let shared = 0;
  let total = 0;
  slotsB.units.forEach((units, i) => {
    if (i > 0) html += slotsB.frames[i - 1];
    const marked = markWords(slotsA.units[i]!, units);
    html += marked.html;
    shared += marked.shared;
    total += marked.total;
  });
  return total > SHORT && shared / total < 0.3 ? null : html;
}

// Inline tokens cut at each formatting or link token (the frames) into runs of words and pictures.
function slots(tokens: Token[], ctx: RenderContext): { frames: string[]; units: string[][] } {
  const frames: string[] = [];
  const units: string[][] = [[]];
  for (const token of tokens) {
    if (token.nesting !== 0) {
      frames.push(renderInline([token], ctx));
      units.push([]);
    } else if (token.type === "text") {
      for (const word of token.content.match(WORD) ?? []) units[units.length - 1]!.push(escapeHtml(word));
    } else units[units.length - 1]!.push(renderInline([token], ctx));
  }
  return { frames, units };
}

function markWords(a: string[], b: string[]): { html: string; shared: number; total: number } {
  type Run = { same: string } | { del: string; ins: string };
  const runs: Run[] = [];
  let shared = 0;
  for (const part of diffArrays(a, b)) {
    const text = part.value.join("");
    const last = runs[runs.length - 1];
    if (!part.added && !part.removed) {
      shared += text.length;
      runs.push({ same: text });
      continue;
    }
    // A change next to a change that is only a space between them reads as one change.
    const change = last && "del" in last ? last : { del: "", ins: "" };
    if (change !== last) runs.push(change);
    if (part.added) change.ins += text;
    else change.del += text;
  }
  for (let i = runs.length - 2; i > 0; i--) {
    const run = runs[i]!;
    const before = runs[i - 1]!;
    const after = runs[i + 1]!;
    if ("same" in run && /^\s+$/.test(run.same) && "del" in before && "del" in after) {
      shared -= run.same.length;
      before.del += run.same + after.del;
      before.ins += run.same + after.ins;
      runs.splice(i, 2);
    }
  }
  // A space both sides end with belongs to neither change.
  for (const run of runs) {
    if (!("del" in run) || !run.del || !run.ins) continue;
    let cut = 0;
    while (
      cut < run.del.length &&
      cut < run.ins.length &&
      /\s/.test(run.del[run.del.length - 1 - cut]!) &&
      run.del[run.del.length - 1 - cut] === run.ins[run.ins.length - 1 - cut]
    )
      cut++;
    if (cut === 0) continue;
    const space = run.del.slice(run.del.length - cut);
    run.del = run.del.slice(0, -cut);
    run.ins = run.ins.slice(0, -cut);
    runs.splice(runs.indexOf(run) + 1, 0, { same: space });
  }
  let html = "";
  for (const run of runs) {
    if ("same" in run) html += run.same;
    else html += (run.del ? `<del>${run.del}</del>` : "") + (run.ins ? `<ins>${run.ins}</ins>` : "");
  }
  const length = (units: string[]) => units.reduce((n, u) => n + u.length, 0);
  return { html, shared, total: Math.max(length(a), length(b)) };
}
