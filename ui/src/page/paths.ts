// Project paths as the native side reads them: "/"-separated, relative to the project folder, ""
// for the folder itself.

import type { MediaKind } from "../native";
import { asciiLower } from "./text";

const isSeparator = (c: string) => c === "/" || c === "\\";
const isDrive = (part: string) => /^[A-Za-z]:$/.test(part);

// The canonical project path of a text, or null when it is absolute or climbs out.
export function normalize(text: string): string | null {
  if (text.length > 0 && isSeparator(text[0]!)) {
    for (const c of text) if (!isSeparator(c)) return null;
  }
  const parts: string[] = [];
  for (const part of text.split(/[/\\]/)) {
    if (part === "" || part === ".") continue;
    if (part === ".." || part.includes("\0") || isDrive(part)) return null;
    parts.push(part);
  }
  return parts.join("/");
}

export function join(folder: string, name: string): string {
  return folder === "" ? name : `${folder}/${name}`;
}

// The folder a path lies in; "" for the project folder.
export function parent(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash <= 0 ? "" : path.slice(0, slash);
}

// The folders a path lies in, nearest first, ending with the project folder "".
export function ancestors(path: string): string[] {
  const folders: string[] = [];
  for (let folder = parent(path); ; folder = parent(folder)) {
    folders.push(folder);
    if (folder === "") return folders;
  }
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

// The lower-cased text after the last dot, unless that dot is the first character.
export function extension(text: string): string {
  const dot = text.lastIndexOf(".");
  return dot <= 0 ? "" : asciiLower(text.slice(dot + 1));
}

// Extensions as core's MediaKind reads them.
const KINDS: Record<string, MediaKind> = {};
const KIND_LISTS: Array<[MediaKind, string]> = [
  ["image", "png jpg jpeg gif bmp svg webp avif heic"],
  ["video", "mp4 mov m4v mkv webm"],
  ["audio", "mp3 wav m4a aac ogg flac opus"],
  ["text", "md markdown txt csv srt vtt js ts css json yml yaml xml html toml"],
];
for (const [kind, list] of KIND_LISTS) for (const e of list.split(" ")) KINDS[e] = kind;

// What a file holds, judged by its extension.
export function mediaKind(path: string): MediaKind {
  return KINDS[extension(path)] ?? "other";
}

// A name without its last extension: what the page list calls a page.
export function stem(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}

// The lower-cased scheme a link begins with ("mailto" of "MAILTO:x"), or null.
export function linkScheme(text: string): string | null {
  const colon = text.indexOf(":");
  if (colon <= 0) return null;
  const scheme = text.slice(0, colon);
  return /^[A-Za-z0-9+.-]+$/.test(scheme) ? asciiLower(scheme) : null;
}

export function isWebAddress(text: string): boolean {
  const scheme = linkScheme(text);
  return scheme === "http" || scheme === "https";
}

export function isMarkdown(name: string): boolean {
  const ext = extension(name);
  return ext === "md" || ext === "markdown";
}

// Whether `path` is `folder` itself or lies below it.
export function isAtOrBelow(path: string, folder: string): boolean {
  return folder === "" || path === folder || path.startsWith(folder + "/");
}
