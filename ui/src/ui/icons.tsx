// Small line icons, drawn inline so nothing loads from outside.

import type { Entry } from "../native";

const paths: Record<string, string> = {
  folder: "M3 6.5A1.5 1.5 0 0 1 4.5 5h4l2 2h9A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z",
  timeline: "M3 6h18v12H3zM7 6v12M12 6v12M17 6v12",
  recording: "M12 3a3 3 0 0 1 3 3v6a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3zM6 11a6 6 0 0 0 12 0M12 17v4",
  image: "M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15.5 9.5a1 1 0 1 0 0-.01",
  video: "M4 6h11v12H4zM15 10l5-3v10l-5-3",
  audio: "M9 18V6l10-2v12M9 18a2.5 2.5 0 1 1-2.5-2.5H9M19 16a2.5 2.5 0 1 1-2.5-2.5H19",
  text: "M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6",
  page: "M6 3h8l4 4v14H6zM14 3v4h4M9 11h6M9 14h6M9 17h4",
  other: "M6 3h8l4 4v14H6zM14 3v4h4",
  archive: "M3 5h18v4H3zM5 9v10h14V9M10 13h4",
  settings:
    "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3M12 19v3M4.2 4.2l2.1 2.1M17.7 17.7l2.1 2.1M2 12h3M19 12h3M4.2 19.8l2.1-2.1M17.7 6.3l2.1-2.1",
  search: "M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13zM15.5 15.5L20 20",
  pin: "M9 3h6l-1 6 4 3v2H6v-2l4-3zM12 14v7",
  chevron: "M9 6l6 6-6 6",
  web: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3 12h18M12 3c2.5 3 2.5 15 0 18M12 3c-2.5 3-2.5 15 0 18",
  plus: "M12 5v14M5 12h14",
  sidebar: "M3 5h18v14H3zM9 5v14",
  files: "M4 4h6l2 2h8v13H4zM4 9h16",
  check: "M5 12l5 5 9-10",
  play: "M8 5l11 7-11 7z",
  pause: "M8 5v14M16 5v14",
  previous: "M6 6v12M18 6l-9 6 9 6z",
  next: "M18 6v12M6 6l9 6-9 6z",
  missing: "M4 5h16v14H4zM4 16l5-5 2 2M3 3l18 18",
  damaged: "M12 4l9 16H3zM12 10v4M12 17v.01",
};

export function Icon({ name, label }: { name: string; label?: string }) {
  return (
    <svg
      class="icon"
      viewBox="0 0 24 24"
      aria-hidden={label ? undefined : "true"}
      role={label ? "img" : undefined}
      aria-label={label}
      fill="none"
      stroke="currentColor"
      stroke-width="1.6"
      stroke-linecap="round"
      stroke-linejoin="round"
    >
      <path d={paths[name] ?? paths.other} />
    </svg>
  );
}

export function entryIcon(entry: Pick<Entry, "kind" | "media" | "name">): string {
  if (entry.name === ".archive") return "archive";
  if (entry.kind !== "file") return entry.kind;
  if (/\.(md|markdown)$/i.test(entry.name)) return "page";
  return entry.media;
}
