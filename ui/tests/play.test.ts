// The play order against the case table that core's tests read too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import type { Timeline } from "../src/native";
import { play, shots, starts } from "../src/timeline/play";

interface Case {
  name: string;
  timeline: Timeline;
  clips: unknown[];
  shots: unknown[];
}
const { cases } = JSON.parse(readFileSync(new URL("./cases/play.json", import.meta.url), "utf8")) as { cases: Case[] };

test("clips and shots", () => {
  for (const c of cases) {
    assert.deepEqual(play(c.timeline.scenes), c.clips, c.name);
    assert.deepEqual(shots(c.timeline.scenes), c.shots, c.name);
  }
});

test("starts of scenes whose durations do not play, or did not survive as numbers", () => {
  const scene = (duration: number | null) => ({ id: "s", duration, parts: [] });
  assert.deepEqual(starts([scene(4), scene(-3), scene(null), scene(2.5), scene(1)]), {
    starts: [0, 4, 4, 4, 6.5],
    total: 7.5,
  });
});
