// The tracked page in the window over the fake native side: stepping through the marks, the
// minimap, and the marks of a review clearing everywhere once it ends.
import { page, settle, text, click } from "./dom";
import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import type { FakeNative } from "../dev/fake";
import { mount, type Mounted } from "./mount";

let fake: FakeNative;
let host: HTMLElement;
let mounted: Mounted;

beforeEach(async () => {
  mounted = await mount();
  ({ fake, host } = mounted);
});

afterEach(() => mounted.unmount());

const press = (key: string) =>
  document.body.dispatchEvent(new page.KeyboardEvent("keydown", { key, bubbles: true }) as unknown as Event);
const openPage = async (name: string) => {
  click([...host.querySelectorAll(".page-row")].find((r) => r.textContent?.includes(name)) ?? null);
  await settle();
};

test("n and p step through an agent's marks on the page, one at a time, and wrap around", async () => {
  await openPage("Script");
  const marks = [...host.querySelectorAll(".page-body .changed")];
  // Three edited lines and one added: each its own list item, never the whole list.
  assert.deepEqual(
    marks.map((e) => e.tagName),
    ["LI", "LI", "LI", "LI"],
  );
  const current = () => marks.findIndex((e) => e.classList.contains("current-change"));
  press("n");
  assert.equal(current(), 0);
  press("n");
  press("n");
  assert.equal(current(), 2);
  press("p");
  assert.equal(current(), 1);
  press("p");
  press("p");
  assert.equal(current(), 3, "before the first comes the last");
  assert.equal(host.querySelectorAll(".current-change").length, 1);
  await settle();
  assert.match(text(".review-bar button").join(" "), /Next \(4 of 4\)/);
});

test("the minimap lists the page's headings with its scenes block under them and marks the changed sections", async () => {
  await settle();
  const entries = [...host.querySelectorAll(".minimap-entry")];
  assert.deepEqual(
    entries.map((e) => e.textContent),
    ["Launch film", "The cut so far", "Scenes of Film"],
  );
  // Since the last look the first section changed; the cut's did not.
  assert.deepEqual(
    entries.map((e) => e.classList.contains("has-change")),
    [true, false, false],
  );
  let scrolled: Element | null = null;
  const heading = host.querySelector(".page-body h2")!;
  (heading as HTMLElement).scrollIntoView = () => (scrolled = heading);
  click(entries[1]!);
  assert.equal(scrolled, heading);
});

test("keeping an agent's change clears its tag on the page and on every folder above it", async () => {
  fake.agentWrite("corvalen/Notes.md", "Rewritten notes.\n");
  await settle();
  const folderTag = () => !!host.querySelector('[data-row="corvalen"] .review-tag');
  assert.ok(folderTag(), "the folder holding a review is tagged");
  await openPage("Notes");
  click([...host.querySelectorAll(".review-bar button")].find((b) => b.textContent === "Keep") ?? null);
  await settle();
  await openPage("Script");
  click([...host.querySelectorAll(".review-bar button")].find((b) => b.textContent === "Keep") ?? null);
  await settle();
  assert.equal(host.querySelectorAll(".page-row .review-tag").length, 0);
  assert.ok(!folderTag(), "nothing under the folder waits any longer");
});
