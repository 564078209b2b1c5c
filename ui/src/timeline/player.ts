// The timeline's clock and the media it keeps in step. The clock runs on its own (from the frame
// clock), so a file that is missing or slow to load never holds the rest up; pictures, videos and
// sounds follow it.

import { signal } from "@preact/signals";
import type { Clip, Shot } from "./play";

// How far a playing element may wander from the clock before it is put back, in seconds.
const DRIFT = 0.25;
// Sounds are made ready this long before they start.
const AHEAD = 3;

export interface Placed {
  shot: Shot;
  scene: number; // index in the timeline's scenes
}

// The index of the shot playing at `time`: the last one starting at or before it.
export function shotAt(shots: readonly Placed[], time: number): number {
  let lo = 0;
  let hi = shots.length - 1;
  if (hi < 0) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (shots[mid]!.shot.start <= time) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Puts one element where the clock says: playing from `at` seconds into its file, or paused there.
// Starting it is `start`'s: asked once, not on every frame.
export function follow(
  el: HTMLMediaElement,
  at: number,
  playing: boolean,
  start: (el: HTMLMediaElement) => void,
): void {
  const off = Math.abs(el.currentTime - at);
  if (playing) {
    if (el.paused) {
      if (off > 0.04) el.currentTime = at;
      start(el);
    } else if (off > DRIFT) el.currentTime = at;
  } else {
    if (!el.paused) el.pause();
    if (off > 0.04) el.currentTime = at;
  }
}

// How a start ended: a pause that overtook it is no failure, and a start the engine refuses
// without the person's gesture is no missing file.
export type Started = "started" | "overtaken" | "refused" | "failed";

export async function started(el: HTMLMediaElement): Promise<Started> {
  try {
    await el.play();
    return "started";
  } catch (e) {
    const name = e instanceof DOMException ? e.name : "";
    return name === "AbortError" ? "overtaken" : name === "NotAllowedError" ? "refused" : "failed";
  }
}

export class Player {
  readonly time = signal(0);
  readonly playing = signal(false);
  // Files that could not be played, by project path.
  readonly missing = signal<ReadonlySet<string>>(new Set());
  // Whether a sound or video waits for the person: the engine refused to start it without their
  // gesture, and it starts on the next one.
  readonly waiting = signal(false);
  private starting = new Set<HTMLMediaElement>();
  private refused = new Map<HTMLMediaElement, string>();
  total = 0;
  private clips: Clip[] = [];
  // Sounds being played or made ready, by what they play, so that a changed timeline keeps the
  // ones it still has running.
  private sounds = new Map<string, HTMLAudioElement>();
  private video: { el: HTMLVideoElement; start: number; trim: number; path: string } | null = null;
  private anchor = { time: 0, at: 0 };
  private frame = 0;

  constructor(private readonly url: (path: string) => string | null) {}

  // A new or changed timeline: the clock stays where it is.
  load(clips: Clip[], total: number): void {
    this.clips = clips.filter((c) => !c.visual);
    this.total = total;
    const kept = new Set(this.clips.map(soundKey));
    for (const [key, el] of this.sounds) if (!kept.has(key)) (this.forget(el), release(el), this.sounds.delete(key));
    if (this.time.value > total) this.seek(total);
    this.sync();
  }

  play(): void {
    if (this.playing.value) return;
    if (this.time.value >= this.total) this.time.value = 0;
    this.anchor = { time: this.time.value, at: performance.now() };
    this.playing.value = true;
    this.tick();
  }

  pause(): void {
    if (!this.playing.value) return;
    this.time.value = this.now();
    this.playing.value = false;
    cancelAnimationFrame(this.frame);
    this.sync();
  }

  toggle(): void {
    if (this.playing.value) this.pause();
    else this.play();
  }

  seek(time: number): void {
    const t = Math.min(Math.max(0, time), this.total);
    this.anchor = { time: t, at: performance.now() };
    this.time.value = t;
    this.sync();
  }

  // The stage hands over the video element of the shot on screen (null when it shows none).
  setVideo(el: HTMLVideoElement | null, start = 0, trim = 0, path = ""): void {
    if (this.video && this.video.el !== el) this.forget(this.video.el);
    this.video = el ? { el, start, trim, path } : null;
    this.sync();
  }

  // Starts an element once; a refused one waits for the person's next gesture.
  private start = (el: HTMLMediaElement, path: string): void => {
    if (this.starting.has(el) || this.refused.has(el)) return;
    this.starting.add(el);
    void started(el).then((how) => {
      this.starting.delete(el);
      if (how === "failed") this.fail(path);
      else if (how === "refused") this.refuse(el, path);
    });
  };

  private refuse(el: HTMLMediaElement, path: string): void {
    this.refused.set(el, path);
    if (this.waiting.value) return;
    this.waiting.value = true;
    window.addEventListener("pointerdown", this.gesture, true);
    window.addEventListener("keydown", this.gesture, true);
  }

  // Inside the person's gesture the engine lets the waiting media start.
  private gesture = (): void => {
    const waiting = [...this.refused];
    this.stopWaiting();
    if (this.playing.value) for (const [el, path] of waiting) this.start(el, path);
  };

  // An element let go no longer waits.
  private forget(el: HTMLMediaElement): void {
    this.starting.delete(el);
    if (this.refused.delete(el) && this.refused.size === 0) this.stopWaiting();
  }

  private stopWaiting(): void {
    this.refused.clear();
    this.waiting.value = false;
    window.removeEventListener("pointerdown", this.gesture, true);
    window.removeEventListener("keydown", this.gesture, true);
  }

  fail(path: string): void {
    if (this.missing.value.has(path)) return;
    this.missing.value = new Set([...this.missing.value, path]);
  }

  dispose(): void {
    cancelAnimationFrame(this.frame);
    this.stopWaiting();
    this.playing.value = false;
    for (const [, el] of this.sounds) release(el);
    this.sounds.clear();
    this.video = null;
  }

  private now(): number {
    return Math.min(this.total, this.anchor.time + (performance.now() - this.anchor.at) / 1000);
  }

  private tick = (): void => {
    const t = this.now();
    this.time.value = t;
    if (t >= this.total) {
      this.playing.value = false;
      this.sync();
      return;
    }
    this.sync();
    this.frame = requestAnimationFrame(this.tick);
  };

  private sync(): void {
    const t = this.time.value;
    const playing = this.playing.value;
    for (const clip of this.clips) {
      const key = soundKey(clip);
      const end = clip.start + clip.duration;
      const active = t >= clip.start && t < end;
      const soon = clip.start > t && clip.start - t < AHEAD;
      let el = this.sounds.get(key);
      if (!active && !soon) {
        if (el) (this.forget(el), release(el), this.sounds.delete(key));
        continue;
      }
      if (!el) {
        const url = this.url(clip.path);
        if (url === null || this.missing.value.has(clip.path)) continue;
        el = document.createElement("audio");
        el.preload = "auto";
        el.onerror = () => this.fail(clip.path);
        el.src = url;
        this.sounds.set(key, el);
      }
      if (active) follow(el, clip.trimStart + (t - clip.start), playing, (e) => this.start(e, clip.path));
      else if (!el.paused) el.pause();
    }
    const v = this.video;
    if (v) follow(v.el, v.trim + Math.max(0, t - v.start), playing, (e) => this.start(e, v.path));
  }
}

const soundKey = (clip: Clip) => `${clip.start}|${clip.trimStart}|${clip.path}`;

function release(el: HTMLMediaElement): void {
  el.pause();
  el.onerror = null;
  el.removeAttribute("src");
  el.load();
}
