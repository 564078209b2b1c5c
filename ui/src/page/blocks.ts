// The page format: Markdown with fenced component blocks whose info text begins with the word
// "corvalen". These rules are the native side's letter for letter (the program finds a page's
// timelines and a project's status with them); tests/cases/components.json holds the cases both
// sides are checked against. Nothing here fails: text that fits no rule shows as plain text.

import { extension, isWebAddress, linkScheme, normalize } from "./paths";
import { asciiLower, isWhiteSpace, trim } from "./text";

export interface Row {
  label: string;
  value: string;
}
export interface Link {
  target: string; // a project path when inProject, else the web address as written
  label: string;
  inProject: boolean;
}
export interface Picture {
  path: string;
  label: string;
  chosen: boolean;
}

export type Block =
  | { kind: "video"; path: string; repeat: boolean }
  | { kind: "scenes"; path: string }
  | { kind: "status"; text: string }
  | { kind: "needs-you"; items: string[] }
  | { kind: "gallery"; title: string; pictures: Picture[] }
  | { kind: "spec"; title: string; rows: Row[] }
  | { kind: "include"; path: string }
  | { kind: "upload"; state: string; titles: string[]; link: string | null; thumbnail: string | null }
  | { kind: "links"; title: string; links: Link[] }
  | { kind: "text"; text: string };

// One piece of a page. `from` and `to` are the page lines it covers (0-based, `to` exclusive), so
// the window can tell which pieces a change touched.
export type Segment =
  | { kind: "markdown"; text: string; from: number; to: number }
  | { kind: "blocks"; blocks: Block[]; from: number; to: number };

export interface Fence {
  run: number;
  character: "`" | "~";
  info: string;
}

const COMPONENT_WORD = "corvalen";

export function fence(line: string): Fence | null {
  let indent = 0;
  while (indent < line.length && line[indent] === " ") indent++;
  if (indent > 3 || indent === line.length) return null;
  const character = line[indent];
  if (character !== "`" && character !== "~") return null;
  let run = 0;
  while (indent + run < line.length && line[indent + run] === character) run++;
  if (run < 3) return null;
  return { run, character, info: trim(line.slice(indent + run)) };
}

// The info text is trimmed, so the component word stands alone when nothing or white space follows.
function opensComponent(info: string): boolean {
  if (info.length < COMPONENT_WORD.length) return false;
  if (asciiLower(info.slice(0, COMPONENT_WORD.length)) !== COMPONENT_WORD) return false;
  return info.length === COMPONENT_WORD.length || isWhiteSpace(info[COMPONENT_WORD.length]!);
}

export function segments(pageText: string, folder: string): Segment[] {
  interface OpenBlock {
    character: string;
    run: number;
    start: number; // offset of the opening line
    startLine: number;
    component: boolean;
    lines: string[];
  }
  const out: Segment[] = [];
  let mark = 0;
  let markLine = 0;
  let open: OpenBlock | null = null;

  const markdown = (from: number, to: number, fromLine: number, toLine: number) => {
    if (from >= to) return;
    const piece = pageText.slice(from, to);
    if (trim(piece) !== "") out.push({ kind: "markdown", text: piece, from: fromLine, to: toLine });
  };
  const closeComponent = (block: OpenBlock, end: number, endLine: number) => {
    markdown(mark, block.start, markLine, block.startLine);
    const blocks = parse(block.lines, folder);
    if (blocks.length > 0) out.push({ kind: "blocks", blocks, from: block.startLine, to: endLine });
    mark = end;
    markLine = endLine;
  };

  let at = 0;
  let lineNo = 0;
  while (at < pageText.length) {
    const feed = pageText.indexOf("\n", at);
    const end = feed < 0 ? pageText.length : feed + 1;
    let line = pageText.slice(at, end);
    let cut = line.length;
    while (cut > 0 && (line[cut - 1] === "\n" || line[cut - 1] === "\r")) cut--;
    line = line.slice(0, cut);
    const found = fence(line);
    if (!open) {
      if (found) {
        open = {
          character: found.character,
          run: found.run,
          start: at,
          startLine: lineNo,
          component: opensComponent(found.info),
          lines: [],
        };
      }
    } else if (found && found.character === open.character && found.run >= open.run && found.info === "") {
      if (open.component) closeComponent(open, end, lineNo + 1);
      open = null;
    } else if (open.component) {
      open.lines.push(line);
    }
    at = end;
    lineNo++;
  }

  if (open && open.component) closeComponent(open, pageText.length, lineNo);
  else markdown(mark, pageText.length, markLine, lineNo);
  return out;
}

interface KeyLine {
  key: string; // trimmed, ASCII-lower-cased
  value: string; // after the colon, not trimmed
  line: string; // as written
}
export interface OpenComponent extends KeyLine {
  rows: KeyLine[];
  items: string[]; // the text after each item marker
}

export function parse(lines: readonly string[], folder: string): Block[] {
  const out: Block[] = [];
  let open: OpenComponent | null = null;
  const close = () => {
    if (open) finish(open, folder, out);
    open = null;
  };
  for (const raw of lines) {
    const line = trim(raw);
    if (line === "" || line.startsWith("#")) continue;
    if (line === "-" || line.startsWith("- ")) {
      if (open) open.items.push(line.length > 2 ? line.slice(2) : "");
      else out.push({ kind: "text", text: line });
      continue;
    }
    const colon = line.indexOf(":");
    if (colon < 0) {
      // Shown at once: a component still open keeps collecting and comes after it.
      out.push({ kind: "text", text: line });
      continue;
    }
    const key = asciiLower(trim(line.slice(0, colon)));
    // Leading white space holds no colon, so the raw line's first colon is the same one.
    const value = raw.slice(raw.indexOf(":") + 1);
    if (raw[0] === " " || raw[0] === "\t") {
      if (open) open.rows.push({ key, value, line: raw });
      else out.push({ kind: "text", text: line });
      continue;
    }
    close();
    open = { key, value, line: raw, rows: [], items: [] };
  }
  close();
  return out;
}

// The row with `key` nearest to the end of the block; earlier ones are never looked at.
function lastRow(component: OpenComponent, key: string): KeyLine | undefined {
  for (let i = component.rows.length - 1; i >= 0; i--) {
    if (component.rows[i]!.key === key) return component.rows[i];
  }
  return undefined;
}

// An item cut at its first "|" into its two trimmed sides; the second is "" without a bar.
function splitAtBar(item: string): [string, string] {
  const trimmed = trim(item);
  const bar = trimmed.indexOf("|");
  if (bar < 0) return [trimmed, ""];
  return [trim(trimmed.slice(0, bar)), trim(trimmed.slice(bar + 1))];
}

export function finish(component: OpenComponent, folder: string, out: Block[]): void {
  const { key } = component;
  const asText = () => out.push({ kind: "text", text: trim(component.line) });
  const unreadable: string[] = [];

  switch (key) {
    case "spec": {
      const rows: Row[] = [];
      for (const keyLine of component.rows) {
        const read = row(keyLine.line);
        if (read) rows.push(read);
      }
      for (const item of component.items) {
        const read = row(item);
        if (read) rows.push(read);
        else unreadable.push(trim(item));
      }
      out.push({ kind: "spec", title: trim(component.value), rows });
      break;
    }
    case "video":
    case "scenes": {
      const path = resolve(folder, component.value);
      if (path === null) asText();
      else if (key === "video") {
        const repeat = lastRow(component, "repeat");
        out.push({ kind: "video", path, repeat: repeat !== undefined && yes(repeat.value) });
      } else out.push({ kind: "scenes", path });
      break;
    }
    case "links": {
      const links: Link[] = [];
      for (const item of component.items) {
        const [label, written] = splitAtBar(item);
        const target = written === "" ? label : written;
        if (linkScheme(target) === null) {
          const path = resolve(folder, target);
          if (path !== null) {
            links.push({ target: path, label, inProject: true });
            continue;
          }
        } else if (isWebAddress(target)) {
          links.push({ target, label, inProject: false });
          continue;
        }
        unreadable.push(trim(item));
      }
      out.push({ kind: "links", title: trim(component.value), links });
      break;
    }
    case "status": {
      const status = trim(component.value);
      if (status !== "") out.push({ kind: "status", text: status });
      else asText();
      break;
    }
    case "upload": {
      const state = trim(component.value);
      const linkRow = lastRow(component, "link");
      const address = linkRow ? trim(linkRow.value) : "";
      const thumbnailRow = lastRow(component, "thumbnail");
      const titles = component.rows
        .filter((r) => r.key === "title")
        .map((r) => trim(r.value))
        .filter((t) => t !== "");
      out.push({
        kind: "upload",
        state: state === "" ? "Not uploaded" : state,
        titles,
        link: isWebAddress(address) ? address : null,
        thumbnail: thumbnailRow ? resolve(folder, thumbnailRow.value) : null,
      });
      break;
    }
    case "gallery": {
      const chosenRow = lastRow(component, "chosen");
      const chosen = chosenRow ? resolve(folder, chosenRow.value) : null;
      const pictures: Picture[] = [];
      for (const item of component.items) {
        const [pathText, label] = splitAtBar(item);
        const path = resolve(folder, pathText);
        if (path === null) unreadable.push(trim(item));
        else pictures.push({ path, label, chosen: chosen !== null && path === chosen });
      }
      out.push({ kind: "gallery", title: trim(component.value), pictures });
      break;
    }
    case "include": {
      const path = resolve(folder, component.value);
      const ext = path === null ? "" : extension(path);
      if (path !== null && (ext === "md" || ext === "markdown")) out.push({ kind: "include", path });
      else asText();
      break;
    }
    case "needs-you": {
      const items = [trim(component.value), ...component.items.map(trim)].filter((t) => t !== "");
      out.push({ kind: "needs-you", items });
      break;
    }
    default:
      asText();
      for (const item of component.items) out.push({ kind: "text", text: trim(item) });
      for (const keyLine of component.rows) out.push({ kind: "text", text: trim(keyLine.line) });
  }
  for (const text of unreadable) out.push({ kind: "text", text });
}

// "label: value", both trimmed; null without a colon or with an empty label.
export function row(written: string): Row | null {
  const colon = written.indexOf(":");
  if (colon < 0) return null;
  const label = trim(written.slice(0, colon));
  if (label === "") return null;
  return { label, value: trim(written.slice(colon + 1)) };
}

export function yes(written: string): boolean {
  const word = asciiLower(trim(written));
  return word === "1" || word === "on" || word === "yes" || word === "true";
}

const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

// Null when a "%" lacks its two hexadecimal digits or the decoded bytes are not UTF-8.
function percentDecode(part: string): string | null {
  if (!part.includes("%")) return part;
  const bytes: number[] = [];
  for (let i = 0; i < part.length; i++) {
    if (part[i] !== "%") {
      const code = part.codePointAt(i)!;
      const ch = String.fromCodePoint(code);
      for (const b of utf8.encode(ch)) bytes.push(b);
      i += ch.length - 1;
      continue;
    }
    const hex = part.slice(i + 1, i + 3);
    if (!/^[0-9A-Fa-f]{2}$/.test(hex)) return null;
    bytes.push(parseInt(hex, 16));
    i += 2;
  }
  try {
    return strictUtf8.decode(new Uint8Array(bytes));
  } catch {
    return null;
  }
}

// The project path a link in a page names, resolved against the page's folder, or null.
export function resolve(folder: string, link: string): string | null {
  let rest = trim(link);
  if (rest === "") return null;
  if (rest.length >= 2 && rest.startsWith("<") && rest.endsWith(">")) {
    rest = rest.slice(1, -1);
    if (rest === "") return null;
  }
  if (rest.startsWith("#") || linkScheme(rest) !== null) return null;
  const cut = rest.search(/[?#]/);
  if (cut >= 0) rest = rest.slice(0, cut);

  const parts: string[] = [];
  if (rest.startsWith("/")) rest = rest.slice(1);
  else for (const part of folder.split("/")) if (part !== "") parts.push(part);

  for (const part of rest.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
      continue;
    }
    const decoded = percentDecode(part);
    if (decoded === null) return null;
    parts.push(decoded);
  }
  // A decoded part may still hold "..", a separator or NUL: normalizing decides.
  return normalize(parts.join("/"));
}
