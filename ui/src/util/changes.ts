// What changed between two texts: word-level marks for agent changes, and the changed lines of a
// page since the person last looked.

import { diffLines, diffWords } from "diff";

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

// The 0-based lines of `after` that are new or changed since `before`. A place where lines were
// only taken away marks the line that now stands there, so a removal is seen too.
export function changedLines(before: string, after: string): Set<number> {
  const changed = new Set<number>();
  let line = 0;
  for (const part of diffLines(before, after)) {
    const count = part.count ?? part.value.split("\n").length - (part.value.endsWith("\n") ? 1 : 0);
    if (part.added) for (let i = 0; i < count; i++) changed.add(line + i);
    if (part.removed) changed.add(line);
    if (!part.removed) line += count;
  }
  if (line > 0)
    for (const l of [...changed])
      if (l >= line) {
        changed.delete(l);
        changed.add(line - 1);
      }
  return changed;
}

export function touches(changed: ReadonlySet<number>, from: number, to: number): boolean {
  for (let l = from; l < to; l++) if (changed.has(l)) return true;
  return false;
}
