// The screens over the fake native side in an emulated page: what a person sees and what reaches
// the native side when they act.
import { page, settle, text, click } from "./dom";
import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import type { Store } from "../src/store";
import type { FakeNative } from "../dev/fake";
import { mount, type Mounted } from "./mount";
import { SCRIPT_BEFORE, SCRIPT_NOW } from "../dev/fixture";

let fake: FakeNative;
let store: Store;
let host: HTMLElement;
let mounted: Mounted;

beforeEach(async () => {
  mounted = await mount();
  ({ fake, store, host } = mounted);
});

afterEach(() => mounted.unmount());

const requests = (tag: string) => mounted.requests(tag);

test("the sidebar lists the projects by section with status, mark and time", () => {
  assert.deepEqual(text(".section-title"), ["Pinned", "Client: Port", "Other", "Done (1)"]);
  assert.deepEqual(text(".project-title"), ["Launch film", "Harbour documentary", "teaser", "Recipe shorts"]);
  assert.equal(host.querySelectorAll(".project .dot").length, 2);
  assert.ok(text(".project-time").includes("3 min ago"));
});

test("the page list keeps the manifest's order and marks changed pages and reviews", () => {
  assert.deepEqual(text(".page-name"), ["Overview", "Script", "Cut", "Notes", "Voice"]);
  const marked = [...host.querySelectorAll(".page-row")]
    .filter((r) => r.querySelector(".dot"))
    .map((r) => r.querySelector(".page-name")!.textContent);
  assert.deepEqual(marked, ["Script", "Cut"]); // the first page is open, so it was seen
  assert.deepEqual(text(".page-row .review-tag").length, 1);
});

test("the first page opens, is seen, and shows every kind of component", () => {
  assert.equal(requests("seePage").length, 1);
  assert.equal((requests("seePage")[0]!.args.request as { path: string }).path, "corvalen/Overview.md");
  const body = host.querySelector(".page-body")!;
  for (const kind of ["video", "scenes", "needs-you", "gallery", "spec", "include", "upload", "links", "text"]) {
    assert.ok(body.querySelector(`.block-${kind}`), `a ${kind} block`);
  }
  assert.deepEqual(text(".status-pill"), ["Waiting for your pick"]);
  assert.deepEqual(text(".scene-title").length, 4);
  assert.deepEqual(text(".gallery-item.chosen figcaption"), ["Dawn, warm"]);
  assert.deepEqual(text(".spec-row dt"), ["Length", "Format", "Music"]);
  assert.ok(text(".block-include").join(" ").includes("Keep the logo off"));
  assert.deepEqual(text(".link-row.on-web .link-label"), ["Brand guide"]);
  assert.deepEqual(text(".block-upload .badge"), ["Scheduled"]);
});

test("changes since the last look are marked, and none on the next look", async () => {
  assert.ok(host.querySelectorAll(".page-body .changed").length >= 2);
  assert.match(text(".change-bar span")[0] ?? "", /changes? since you last looked/);
  click(host.querySelector(".page-row:not(.selected)"));
  await settle();
  click(host.querySelector(".page-row"));
  await settle();
  assert.equal(host.querySelectorAll(".page-body .changed").length, 0);
});

test("an agent's rewrite of the open page leaves it in place until asked, then marks it", async () => {
  const player = host.querySelector(".block-video");
  const before = host.querySelector(".page-body")!.innerHTML;
  fake.write(
    "corvalen/Overview.md",
    // A block put before the others moves every piece after it along.
    "```corvalen\nneeds-you: A new question\n```\n" +
      fake.files.get("corvalen/Overview.md")! +
      "\nA new closing line.\n",
  );
  fake.emit("fs-changed", { paths: ["corvalen/Overview.md"] });
  await settle(10);
  assert.equal(host.querySelector(".page-body")!.innerHTML, before, "what is on screen stays");
  click([...host.querySelectorAll(".arrived-bar button")].find((b) => b.textContent === "Show the changes") ?? null);
  await settle(10);
  assert.equal(host.querySelector(".arrived-bar"), null);
  const changed = [...host.querySelectorAll(".page-body .changed")].map((e) => e.textContent);
  assert.ok(changed.some((t) => t?.includes("A new closing line")));
  assert.ok(changed.some((t) => t?.includes("A new question")));
  assert.equal(host.querySelector(".block-video"), player, "untouched blocks keep their elements");
  assert.ok(!store.pages.value!.pages.find((p) => p.entry.path === "corvalen/Overview.md")!.updated);
});

test("a page rewritten on disk gets its mark in the list", async () => {
  fake.write("corvalen/Notes.md", "Different notes.\n");
  fake.emit("fs-changed", { paths: ["corvalen/Notes.md"] });
  await settle();
  const notes = [...host.querySelectorAll(".page-row")].find((r) => r.textContent?.includes("Notes"))!;
  assert.ok(notes.querySelector(".dot"));
  click(notes);
  await settle();
  assert.ok(!notes.querySelector(".dot"));
});

test("an agent's change is marked word by word on the page, the source is a click away, and Keep ends the review", async () => {
  click([...host.querySelectorAll(".page-row")].find((r) => r.textContent?.includes("Script")) ?? null);
  await settle();
  assert.equal(host.querySelector(".tracked"), null, "the page, not its source");
  assert.deepEqual(text(".page-body ins"), ["long", "whole", "holds its breath"]);
  assert.deepEqual(text(".page-body del"), ["coffee and", "goes quiet"]);
  assert.deepEqual(text(".page-body li.block-inserted"), ["Lift-off."]);
  click([...host.querySelectorAll(".review-bar button")].find((b) => b.textContent === "Show the source") ?? null);
  await settle();
  assert.ok(text(".tracked del").includes("coffee and"));
  click([...host.querySelectorAll(".review-bar button")].find((b) => b.textContent === "Show the page") ?? null);
  click([...host.querySelectorAll(".review-bar button")].find((b) => b.textContent === "Keep") ?? null);
  await settle();
  assert.equal(requests("keepChanges").length, 1);
  assert.equal(fake.reviews.has("corvalen/Script.md"), false);
  assert.equal(host.querySelector(".review-bar"), null);
  assert.equal(host.querySelectorAll(".page-body ins, .page-body del").length, 0);
  assert.equal(fake.files.get("corvalen/Script.md"), SCRIPT_NOW);
});

test("Revert asks first, then puts the earlier text back", async () => {
  await store.openPath("corvalen/Script.md");
  await settle();
  click([...host.querySelectorAll(".review-bar button")].find((b) => b.textContent === "Revert…") ?? null);
  await settle();
  assert.equal(requests("revertChanges").length, 0);
  click([...host.querySelectorAll(".review-bar button")].find((b) => b.textContent === "Revert") ?? null);
  await settle();
  assert.equal(requests("revertChanges").length, 1);
  assert.equal(fake.files.get("corvalen/Script.md"), SCRIPT_BEFORE);
});

test("settings flip through the native side; the token shows only when asked", async () => {
  store.openSettings();
  await settle();
  const archive = host.querySelector("#setting-show_archive") as HTMLButtonElement;
  assert.equal(archive.getAttribute("aria-checked"), "true");
  click(archive);
  await settle();
  assert.deepEqual(
    fake.calls.filter((c) => c.name === "settings_change").map((c) => c.args),
    [{ change: { show_archive: false } }],
  );
  assert.equal(archive.getAttribute("aria-checked"), "false");
  const token = "c0ffee5ecret7oken0123456789abcdef0123";
  assert.ok(!host.textContent!.includes(token));
  click([...host.querySelectorAll("button")].find((b) => b.textContent === "Show") ?? null);
  await settle();
  assert.ok(host.textContent!.includes(token));
  assert.deepEqual(text(".link-state"), [
    "linked",
    "not linked",
    "cannot read its settings: expected a table at line 3",
  ]);
});

test("the archive shows as the setting says, and an archived file can be restored", async () => {
  const names = () => text(".tree-name");
  assert.ok(names().includes(".archive"));
  assert.ok(!names().includes(".notes"));
  await store.guard(store.native.settingsChange({ show_archive: false, show_hidden_files: true }));
  await settle();
  assert.ok(!names().includes(".archive"));
  assert.ok(names().includes(".notes"));
  await store.guard(store.native.settingsChange({ show_archive: true }));
  store.expand(".archive", true);
  await settle();
  store.expand(".archive/media", true);
  await settle();
  assert.ok(names().includes("old-logo.png"));
  const row = host.querySelector('[data-row=".archive/media/old-logo.png"]')!;
  click(row.querySelector(".row-more"));
  await settle();
  click([...row.querySelectorAll(".menu button")].find((b) => b.textContent === "Restore") ?? null);
  await settle();
  assert.ok(fake.files.has("media/old-logo.png"));
  assert.ok(!fake.files.has(".archive/media/old-logo.png"));
});

test("files dropped on the window are imported into the open folder", async () => {
  store.expand("media", true);
  await store.openPath("media/dawn.png");
  await settle();
  fake.emit("files-dropped", { paths: ["/home/me/Downloads/take two.wav"] });
  await settle();
  assert.deepEqual(
    fake.calls.filter((c) => c.name === "fs_import").map((c) => c.args),
    [{ sources: ["/home/me/Downloads/take two.wav"], folder: "media" }],
  );
  assert.ok(store.listings.value.get("media")!.some((e) => e.name === "take two.wav"));
  assert.match(text(".task-label")[0] ?? "", /Imported "take two.wav"/);
});

test("show-path opens what an agent names; a timeline at the scene it names", async () => {
  fake.emit("show-path", { path: "Film", scene: "scene-2" });
  await settle();
  assert.equal(text(".timeline-view .now-showing h2")[0], "The team arrives");
  assert.ok(host.querySelectorAll(".scene-row")[1]!.classList.contains("current"));
  fake.emit("show-path", { path: "corvalen/Voice", scene: "line-3" });
  await settle();
  assert.ok(host.querySelector("#line-line-3")!.classList.contains("highlighted"));
  fake.emit("show-path", { path: "media/dawn.png", fullScreen: true });
  await settle();
  assert.ok(host.querySelector(".full-screen"));
  window.dispatchEvent(
    new (window as unknown as { KeyboardEvent: typeof KeyboardEvent }).KeyboardEvent("keydown", { key: "Escape" }),
  );
  await settle();
  assert.equal(host.querySelector(".full-screen"), null);
});

test("keys step through the pages and reach the file search", async () => {
  const key = (init: KeyboardEventInit) =>
    window.dispatchEvent(
      new (window as unknown as { KeyboardEvent: typeof KeyboardEvent }).KeyboardEvent("keydown", init),
    );
  key({ key: "j" });
  await settle();
  assert.deepEqual(store.route.value, { view: "item", path: "corvalen/Script.md", kind: "file" });
  key({ key: "j" });
  key({ key: "k" });
  await settle();
  assert.equal(store.route.value.view === "item" && store.route.value.path, "corvalen/Script.md");
  key({ key: "f", ctrlKey: true });
  await settle();
  assert.equal(document.activeElement?.id, "file-search");
});

test("an opening reported by both its answer and its event loads the project once", async () => {
  await new Promise((resolve) => setTimeout(resolve, 1100)); // past the start-up's own opening
  const before = requests("pages").length;
  await store.openProject(fake.root); // the fake sends "project-opened" before it answers
  await settle();
  assert.equal(requests("pages").length, before + 1);
});

test("a timeline whose metadata.json does not read is said to be damaged, with the reader's words, wherever it shows", async () => {
  fake.files.set("Film/metadata.json", '{\n  "type": "timeline",\n  "version": 4,\n  "scenes": [\n    {"id": "sc');
  fake.emit("fs-changed", { paths: ["Film/metadata.json"] });
  await settle(12);
  const message = "the timeline file cannot be read: EOF while parsing a string at line 5 column 15";
  // The page's scenes block; its video block still plays the export made before, marked.
  assert.deepEqual(text(".page-body .block-scenes .damaged-message"), [message]);
  assert.deepEqual(text(".page-body .block-video figcaption .damaged-tag"), ["damaged"]);
  assert.deepEqual(text(".page-body .damaged-card .damaged-title"), ["Film is a damaged timeline"]);
  // The files panel's row.
  const tag = host.querySelector('[data-row="Film"] .damaged-tag')!;
  assert.equal(tag.getAttribute("title"), `Film is a damaged timeline: ${message}`);
  // The folder's own view, with the file to show in the file manager.
  click(host.querySelector('[data-row="Film"]'));
  await settle(12);
  assert.deepEqual(text(".folder-view .damaged-message"), [message]);
  click(
    [...host.querySelectorAll(".folder-view button")].find((b) => b.textContent!.startsWith("Show metadata.json"))!,
  );
  await settle();
  assert.deepEqual(
    fake.calls.filter((c) => c.name === "fs_reveal").map((c) => c.args.path),
    ["Film/metadata.json"],
  );
  assert.ok(fake.files.get("Film/metadata.json")!.endsWith('"sc'), "nothing is written to it");
});
