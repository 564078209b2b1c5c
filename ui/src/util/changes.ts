// What changed between two texts, word by word: the source form of an agent's edit.

import { diffWords } from "diff";

export type Mark = { kind: "same" | "inserted" | "deleted"; text: string };

// The new text with the old one's words woven in as deletions: what tracked changes show.
export function wordMarks(before: string, after: string): Mark[] {
  const marks: Mark[] = [];
  for (const part of diffWords(before, after)) {
    const kind = part.added ? "inserted" : part.removed ? "deleted" : "same";
    const last = marks[marks.length - 1];
    if (last && last.kind === kind) last.text += part.value;
    else marks.push({ kind, text: part.value });
  }
  return marks;
}

export function changeCounts(marks: Mark[]): { inserted: number; deleted: number } {
  const words = (text: string) => text.split(/\s+/).filter((w) => w !== "").length;
  let inserted = 0;
  let deleted = 0;
  for (const m of marks) {
    if (m.kind === "inserted") inserted += words(m.text);
    if (m.kind === "deleted") deleted += words(m.text);
  }
  return { inserted, deleted };
}
