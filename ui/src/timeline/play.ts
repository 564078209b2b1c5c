// What plays when, by the same rules as core's play order: scenes follow each other, each shows
// the first chosen picture or video among its parts, every chosen sound plays from the scene's
// start, and a continuing part carries on the previous scene's sound of the same name.
// tests/cases/play.json is the table of cases both are checked against.

import type { MediaOption, Scene, TimelinePart } from "../native";
import { mediaKind } from "../page/paths";
import { asciiLower, trim } from "../page/text";

export interface Clip {
  path: string;
  start: number; // seconds: the start of the scene where the clip begins
  duration: number; // seconds, including every later scene that continues it
  trimStart: number; // seconds into the media
  visual: boolean; // the scene's picture or video; false for a sound
}

export type Shot =
  | { kind: "blank"; start: number; duration: number }
  | { kind: "picture"; path: string; start: number; duration: number }
  | { kind: "video"; path: string; trimStart: number; start: number; duration: number };

// The time a scene takes: its duration when finite, negatives counted as 0; otherwise 0.
export function playingDuration(scene: Scene): number {
  const d = scene.duration;
  return typeof d === "number" && Number.isFinite(d) && d > 0 ? d : 0;
}

export function selectedOption(part: TimelinePart): MediaOption | undefined {
  if (part.selectedOptionId === undefined) return undefined;
  return part.options.find((o) => o.id === part.selectedOptionId);
}

// The first part that is not continuing and whose chosen option is a picture or a video.
export function visualPart(scene: Scene): TimelinePart | undefined {
  return scene.parts.find((part) => {
    if (part.continues) return false;
    const option = selectedOption(part);
    const kind = option ? mediaKind(option.path) : "other";
    return kind === "image" || kind === "video";
  });
}

const trimOf = (part: TimelinePart) => part.trimStart ?? 0;

// Each scene's start, and the total length, in seconds.
export function starts(scenes: readonly Scene[]): { starts: number[]; total: number } {
  const out: number[] = [];
  let at = 0;
  for (const scene of scenes) {
    out.push(at);
    at += playingDuration(scene);
  }
  return { starts: out, total: at };
}

// Names compared as core compares them: trimmed of Unicode white space, ASCII letters folded.
const sameName = (a: string, b: string) => asciiLower(a) === asciiLower(b);

export function play(scenes: readonly Scene[]): Clip[] {
  const clips: Clip[] = [];
  let previous: Array<{ name: string; clip: number }> = [];
  let start = 0;
  for (const scene of scenes) {
    const duration = playingDuration(scene);
    const visual = visualPart(scene);
    if (visual)
      clips.push({ path: selectedOption(visual)!.path, start, duration, trimStart: trimOf(visual), visual: true });
    const current: typeof previous = [];
    for (const part of scene.parts) {
      if (part.continues) {
        const name = trim(part.name);
        const at = previous.findIndex((open) => sameName(open.name, name));
        if (at >= 0) {
          const [open] = previous.splice(at, 1);
          clips[open!.clip]!.duration += duration;
          current.push(open!);
        }
        continue;
      }
      const option = selectedOption(part);
      if (option && mediaKind(option.path) === "audio") {
        current.push({ name: trim(part.name), clip: clips.length });
        clips.push({ path: option.path, start, duration, trimStart: trimOf(part), visual: false });
      }
    }
    previous = current;
    start += duration;
  }
  return clips;
}

// The picture track: one shot per scene that lasts longer than nothing.
export function shots(scenes: readonly Scene[]): Shot[] {
  const out: Shot[] = [];
  let start = 0;
  for (const scene of scenes) {
    const duration = playingDuration(scene);
    if (duration > 0) {
      const part = visualPart(scene);
      const option = part && selectedOption(part);
      if (!part || !option) out.push({ kind: "blank", start, duration });
      else if (mediaKind(option.path) === "image") out.push({ kind: "picture", path: option.path, start, duration });
      else out.push({ kind: "video", path: option.path, trimStart: trimOf(part), start, duration });
    }
    start += duration;
  }
  return out;
}

// Every file an export plays, with the scenes that play it (by index), in the order of the
// clips: the same files `play` makes clips of, scenes of no length included, since export
// checks them all before it starts.
export function playedFiles(scenes: readonly Scene[]): Map<string, number[]> {
  const files = new Map<string, number[]>();
  const add = (path: string, scene: number) => {
    const list = files.get(path) ?? [];
    if (!list.includes(scene)) list.push(scene);
    files.set(path, list);
  };
  scenes.forEach((scene, i) => {
    const visual = visualPart(scene);
    if (visual) add(selectedOption(visual)!.path, i);
    for (const part of scene.parts) {
      const option = part.continues ? undefined : selectedOption(part);
      if (option && mediaKind(option.path) === "audio") add(option.path, i);
    }
  });
  return files;
}
