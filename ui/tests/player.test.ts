// The player's clock rules: which shot is on screen at a time, and how a media element is kept
// in step with the clock.
import { test } from "node:test";
import assert from "node:assert/strict";
import { follow, shotAt, started, type Placed } from "../src/timeline/player";

test("the shot on screen is the last one started", () => {
  const at = (start: number, duration: number): Placed => ({ shot: { kind: "blank", start, duration }, scene: 0 });
  const track = [at(0, 4), at(4, 2.5), at(6.5, 1)];
  const cases: Array<[number, number]> = [
    [0, 0],
    [3.999, 0],
    [4, 1],
    [6.49, 1],
    [6.5, 2],
    [7.5, 2], // the end shows the last scene
  ];
  for (const [time, shot] of cases) assert.equal(shotAt(track, time), shot, String(time));
  assert.equal(shotAt([], 1), -1);
});

test("an element follows the clock, and is put back only when it wanders", () => {
  const element = (currentTime: number, paused: boolean) => {
    const calls: string[] = [];
    const el = {
      currentTime,
      paused,
      play: () => (calls.push("play"), Promise.resolve()),
      pause: () => calls.push("pause"),
    };
    return { el, calls };
  };
  const cases: Array<{ name: string; at: number; paused: boolean; playing: boolean; time: number; calls: string[] }> = [
    { name: "starts where the clock is", at: 2.5, paused: true, playing: true, time: 2.5, calls: ["play"] },
    { name: "a small drift is left alone", at: 2.7, paused: false, playing: true, time: 2.5, calls: [] },
    { name: "a large drift is put back", at: 3, paused: false, playing: true, time: 3, calls: [] },
    { name: "a pause holds it at the clock", at: 1.25, paused: false, playing: false, time: 1.25, calls: ["pause"] },
  ];
  for (const c of cases) {
    const { el, calls } = element(2.5, c.paused);
    follow(el as unknown as HTMLMediaElement, c.at, c.playing, (e) => void e.play());
    assert.equal(el.currentTime, c.time, c.name);
    assert.deepEqual(calls, c.calls, c.name);
  }
});

test("a start that fails is told from one a pause overtook and one the engine refused without a gesture", async () => {
  const cases: Array<[Error | null, string]> = [
    [null, "started"],
    [new Error("unsupported"), "failed"],
    [new DOMException("no source", "NotSupportedError"), "failed"],
    [new DOMException("interrupted", "AbortError"), "overtaken"],
    [new DOMException("needs a gesture", "NotAllowedError"), "refused"],
  ];
  for (const [error, how] of cases) {
    const el = { play: () => (error ? Promise.reject(error) : Promise.resolve()) };
    assert.equal(await started(el as unknown as HTMLMediaElement), how, error?.name ?? "none");
  }
});
