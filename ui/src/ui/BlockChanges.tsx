// What changed inside a component block, said field by field above the block as it is now: a
// status from one text to another, items and rows added or taken away, a chosen picture moved.

import type { Block } from "../page/blocks";
import { align } from "../page/compare";
import { fileName } from "../page/paths";

interface Field {
  label: string;
  value: string;
}

const field = (label: string, value: string): Field => ({ label, value });
const named = (label: string, path: string) => label || fileName(path);

// A block as the fields a person reads in it, in the order it shows them.
export function fields(block: Block): Field[] {
  switch (block.kind) {
    case "status":
      return [field("Status", block.text)];
    case "needs-you":
      return block.items.map((item) => field("Waiting for you", item));
    case "gallery":
      return [
        ...(block.title ? [field("Title", block.title)] : []),
        ...block.pictures.map((p) => field("Picture", named(p.label, p.path))),
        ...block.pictures.filter((p) => p.chosen).map((p) => field("Chosen", named(p.label, p.path))),
      ];
    case "spec":
      return [...(block.title ? [field("Title", block.title)] : []), ...block.rows.map((r) => field(r.label, r.value))];
    case "links":
      return [
        ...(block.title ? [field("Title", block.title)] : []),
        ...block.links.map((l) => field("Link", l.label ? `${l.label} (${l.target})` : l.target)),
      ];
    case "upload":
      return [
        field("Upload", block.state),
        ...block.titles.map((t) => field("Title", t)),
        ...(block.link ? [field("Link", block.link)] : []),
        ...(block.thumbnail ? [field("Thumbnail", fileName(block.thumbnail))] : []),
      ];
    case "video":
      return [field("Timeline", block.path), ...(block.repeat ? [field("Repeats", "on")] : [])];
    case "scenes":
      return [field("Scenes of", block.path)];
    case "include":
      return [field("Page", block.path)];
    case "text":
      return [field("Line", block.text)];
  }
}

export interface FieldChange {
  label: string;
  was?: string;
  now?: string;
}

// What changed from one version of a block to the next; a block only added or only taken away
// is all additions or all deletions.
export function fieldChanges(was: Block | undefined, now: Block | undefined): FieldChange[] {
  const key = (f: Field) => `${f.label}\u0000${f.value}`;
  const of = (block: Block | undefined) => (block ? fields(block) : []);
  return align(of(was), of(now), key, (f) => f.label).flatMap((op): FieldChange[] =>
    op.op === "same"
      ? []
      : op.op === "pair"
        ? [{ label: op.b.label, was: op.a.value, now: op.b.value }]
        : op.op === "deleted"
          ? [{ label: op.a.label, was: op.a.value }]
          : [{ label: op.b.label, now: op.b.value }],
  );
}

export function BlockChanges({ was, now }: { was: Block | undefined; now: Block | undefined }) {
  return (
    <ul class="block-changes" aria-label="What changed in this block">
      {fieldChanges(was, now).map((c, i) => (
        <li key={i}>
          <span class="field-label">{c.label}</span> {c.was !== undefined ? <del>{c.was}</del> : null}
          {c.was !== undefined && c.now !== undefined ? " " : null}
          {c.now !== undefined ? <ins>{c.now}</ins> : null}
        </li>
      ))}
    </ul>
  );
}
