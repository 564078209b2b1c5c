// The timeline and recording pages over the fake native side: playing, choosing an option with
// undo and redo, exporting, recording a take, and files that cannot be read.
import { page, settle, text, click } from "./dom";
import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import type { Store } from "../src/store";
import { MicrophoneContext, type Microphone } from "../src/recording/microphone";
import type { FakeNative } from "../dev/fake";
import { mount, type Mounted } from "./mount";

let fake: FakeNative;
let store: Store;
let host: HTMLElement;
let microphone: Microphone;
let mounted: Mounted;

beforeEach(async () => {
  microphone = () => Promise.reject(new Error("no microphone in this test"));
  mounted = await mount((app) => (
    <MicrophoneContext.Provider value={(onLevel, giveUp) => microphone(onLevel, giveUp)}>
      {app}
    </MicrophoneContext.Provider>
  ));
  ({ fake, store, host } = mounted);
});

afterEach(() => mounted.unmount());

const requests = (tag: string) => mounted.requests(tag);
const film = () => JSON.parse(fake.files.get("Film/metadata.json")!);
const button = (label: string, root: ParentNode = host) =>
  [...root.querySelectorAll("button")].find((b) => (b.textContent ?? "").trim().startsWith(label)) ?? null;

async function openFilm() {
  store.openItem("Film", "timeline");
  await settle();
}

test("the timeline page shows the stage, the scenes and each part's options", async () => {
  await openFilm();
  assert.deepEqual(text(".scene-title"), ["Dawn over the harbour", "The team arrives", "Countdown", "Lift-off"]);
  assert.equal(text(".now-showing h2")[0], "Dawn over the harbour");
  assert.equal(host.querySelectorAll(".scrubber-scene").length, 4);
  const first = host.querySelector(".scene-row")!;
  assert.deepEqual(text(".part-name", first), ["Visuals", "Narration", "Music"]);
  assert.deepEqual(text(".option.chosen .option-label", first), ["Warm", "Take 1", "Slow build"]);
  const warm = host.querySelector('[data-option="option-1"]')!;
  assert.match(warm.getAttribute("title")!, /Prompt: the harbour at dawn/);
  assert.match(warm.getAttribute("title")!, /Model: picture-model 3/);
  assert.deepEqual(text(".continues"), ["Continues from the scene before"]);
  assert.equal(
    requests("seePage").at(-1)!.args.request && (requests("seePage").at(-1)!.args.request as { path: string }).path,
    "Film",
  );
});

test("playing moves through the scenes on the clock; the scrubber seeks", async () => {
  await openFilm();
  const real = performance.now.bind(performance);
  let now = real();
  const clock = performance as { now: () => number };
  clock.now = () => now;
  try {
    click(host.querySelector(".play-button"));
    now += 5200; // past the first scene's 4.5 seconds; exactly 5 s could come out a hair under it
    // The page is never idle while it plays, so its frames are waited for by time, for as long
    // as a loaded machine may take to draw one.
    for (let waited = 0; waited < 3000 && text(".now-showing h2")[0] !== "The team arrives"; waited += 20)
      await new Promise((r) => setTimeout(r, 20));
    assert.equal(text(".now-showing h2")[0], "The team arrives");
    assert.ok(host.querySelectorAll(".scene-row")[1]!.classList.contains("current"));
    assert.equal(text(".transport .time")[0], "0:05 / 0:25");
    click(host.querySelector(".play-button"));
    await settle();
    assert.equal(text(".transport .time")[0], "0:05 / 0:25", "the bar drawn again for the pause keeps the time");
    const slider = host.querySelector<HTMLElement>(".scrubber")!;
    slider.dispatchEvent(new page.KeyboardEvent("keydown", { key: "PageDown", bubbles: true }) as unknown as Event);
    await settle();
    assert.equal(text(".now-showing h2")[0], "Countdown");
    slider.dispatchEvent(new page.KeyboardEvent("keydown", { key: "Home", bubbles: true }) as unknown as Event);
    await settle();
    assert.equal(text(".now-showing h2")[0], "Dawn over the harbour");
  } finally {
    clock.now = real;
  }
});

test("a click chooses an option in the file; undo and redo step back and forth with the depth shown", async () => {
  await openFilm();
  click(host.querySelector('[data-option="option-2"]'));
  await settle();
  const edit = requests("editTimeline")[0]!.args.request as { path: string; op: unknown };
  assert.deepEqual(edit, {
    request: "editTimeline",
    path: "Film",
    op: { op: "selectOption", partId: "part-1", optionId: "option-2" },
  });
  assert.equal(film().scenes[0].parts[0].selectedOptionId, "option-2");
  assert.ok(host.querySelector('[data-option="option-2"]')!.classList.contains("chosen"));
  assert.equal(button("Undo")!.textContent, "Undo 1");

  window.dispatchEvent(new page.KeyboardEvent("keydown", { key: "z", ctrlKey: true }) as unknown as Event);
  await settle();
  assert.equal(film().scenes[0].parts[0].selectedOptionId, "option-1");
  assert.equal(button("Undo")!.textContent, "Undo 0");
  assert.equal(button("Redo")!.textContent, "Redo 1");
  assert.ok(host.querySelector('[data-option="option-1"]')!.classList.contains("chosen"));

  window.dispatchEvent(
    new page.KeyboardEvent("keydown", { key: "Z", ctrlKey: true, shiftKey: true }) as unknown as Event,
  );
  await settle();
  assert.equal(film().scenes[0].parts[0].selectedOptionId, "option-2");
  assert.equal(button("Redo")!.textContent, "Redo 0");
});

test("export follows its progress, then plays or reveals the video; a failure is shown as it came", async () => {
  await openFilm();
  const fractions: number[] = [];
  const off = store.native.on("export-progress", ({ fraction }) => fractions.push(fraction));
  click(button("Export"));
  await settle();
  off();
  assert.deepEqual(fractions, [0.25, 0.5, 1]);
  click(button("Play the export"));
  assert.equal(store.fullScreen.value, "Exports/Film 2.mp4");
  store.fullScreen.value = null;
  click(button("Show in file manager"));
  await settle();
  // Other calls (the project list, say) may come after it.
  assert.deepEqual(
    fake.calls.filter((c) => c.name === "fs_reveal"),
    [{ name: "fs_reveal", args: { path: "Exports/Film 2.mp4" } }],
  );

  const failure =
    "exporting needs ffmpeg, which was not found. Install it (`brew install ffmpeg` on a Mac, `winget install ffmpeg` on Windows) and export again";
  const invoke = fake.invoke.bind(fake);
  fake.invoke = (name, args) => (name === "export_timeline" ? Promise.reject(failure) : invoke(name, args));
  click(button("Export"));
  await settle();
  assert.equal(text(".export-failure")[0], failure);
});

test("a timeline with no scene of any length cannot be exported, says why, and shows no play sign", async () => {
  const timeline = film();
  const lengthless = timeline.scenes.map((s: object) => ({ ...s, duration: 0 }));
  for (const [path, scenes] of [
    ["Film", lengthless],
    ["Empty", []],
  ] as const) {
    fake.write(`${path}/metadata.json`, JSON.stringify({ ...timeline, scenes }));
    store.openItem(path, "timeline");
    await settle();
    assert.equal(host.querySelectorAll(".scene-row").length, scenes.length);
    const exporting = button("Export") as HTMLButtonElement;
    assert.equal(exporting.disabled, true, `${scenes.length} scenes`);
    assert.equal(exporting.title, "Nothing to export yet: no scene has a length");
    assert.equal(host.querySelector(".play-badge"), null, "no play sign over a stage with nothing to play");
  }
});

test("an export that fails for missing files names every one of them with its scenes, below the toolbar", async () => {
  fake.files.delete("media/city.png"); // the picture of scene 2
  fake.files.delete("media/line1.wav"); // scene 1's narration
  await openFilm();
  const failure = '"media/line1.wav" does not exist';
  const invoke = fake.invoke.bind(fake);
  fake.invoke = (name, args) => (name === "export_timeline" ? Promise.reject(failure) : invoke(name, args));
  click(button("Export"));
  await settle(10);
  const panel = host.querySelector(".export-failure-panel")!;
  assert.equal(panel.closest("header"), null, "the toolbar does not hold it");
  assert.equal(text(".export-failure", panel)[0], failure);
  assert.deepEqual(text(".export-missing li", panel), [
    "media/line1.wav, in scene 1 “Dawn over the harbour”",
    "media/city.png, in scene 2 “The team arrives”",
  ]);
  click(button("Dismiss", panel));
  await settle();
  assert.equal(host.querySelector(".export-failure-panel"), null);
});

test("an export's end told more than once, as ffmpeg's reports can, still ends in its video", async () => {
  await openFilm();
  const invoke = fake.invoke.bind(fake);
  fake.invoke = (name, args) => {
    if (name !== "export_timeline") return invoke(name, args);
    for (const fraction of [0.5, 0.5, 1, 1, 1]) fake.emit("export-progress", { path: "Film", fraction });
    return invoke(name, args);
  };
  click(button("Export"));
  await settle();
  assert.ok(button("Play the export"));
  assert.deepEqual(
    store.tasks.value.map((t) => [t.state, t.result]),
    [["done", "Exports/Film 2.mp4"]],
  );
});

test("a timeline or recording that cannot be read shows the reader's message and writes nothing", async () => {
  const invoke = fake.invoke.bind(fake);
  const refusals: Record<string, string> = {
    loadTimeline: "this timeline was written by a newer Corvalen (version 9)",
    loadRecording: "metadata.json is not valid: missing field `id` at line 1 column 20",
  };
  fake.invoke = (name, args) => {
    const tag = (args.request as { request?: string } | undefined)?.request ?? "";
    return refusals[tag] ? Promise.reject(refusals[tag]) : invoke(name, args);
  };
  const before = new Map(fake.files);
  await openFilm();
  assert.equal(text('[role="alert"] p')[0], refusals.loadTimeline);
  store.openItem("corvalen/Voice", "recording");
  await settle();
  assert.equal(text('[role="alert"] p')[0], refusals.loadRecording);
  assert.deepEqual(fake.files, before);
});

// A microphone that hears a steady tone; it counts its openings and closings.
function steadyMicrophone(rate: number, samples: Float32Array) {
  const counts = { opened: 0, closed: 0, recorded: 0 };
  const open: Microphone = async (onLevel) => {
    counts.opened++;
    setTimeout(() => onLevel(0.5), 0);
    return {
      rate,
      record: (heard) => (counts.recorded++, setTimeout(() => heard(rate / 8), 0)),
      stop: async () => samples,
      close: () => void counts.closed++,
    };
  };
  return { open, counts };
}

test("a take is recorded from the microphone, stored as a 24-bit WAV with its peaks, and shown under its line", async () => {
  const rate = 48000;
  const samples = Float32Array.from({ length: rate / 4 }, (_, i) => 0.5 * Math.sin(i / 7));
  microphone = steadyMicrophone(rate, samples).open;
  store.openItem("corvalen/Voice", "recording");
  await settle();
  click(host.querySelector('[aria-label="Record line 2"]'));
  await settle();
  assert.ok(host.querySelector(".script-line.live"));
  assert.equal(text(".elapsed")[0], "0:00.1");
  click(host.querySelector('[aria-label="Stop recording"]'));
  await settle();

  const sent = requests("addTake")[0]!.args.request as Record<string, unknown>;
  assert.equal(sent.path, "corvalen/Voice");
  assert.equal(sent.lineId, "line-2");
  assert.equal(sent.duration, 0.25);
  assert.equal(sent.text, "The team arrives with coffee and a plan.");
  assert.equal((sent.peaks as number[]).length, 48);
  assert.ok((sent.peaks as number[]).every((p) => p === 50));
  const wav = Buffer.from(sent.audio as string, "base64");
  assert.equal(wav.toString("latin1", 0, 4), "RIFF");
  assert.equal(wav.readUInt16LE(34), 24);
  assert.equal(wav.readUInt32LE(24), rate);
  assert.equal(wav.readUInt32LE(40), samples.length * 3);
  assert.ok(fake.files.has("corvalen/Voice/takes/line-2/take-01.wav"));

  const line = host.querySelectorAll(".script-line")[1]!;
  assert.deepEqual(text(".take-name", line), ["Take 1"]);
  assert.equal(line.querySelectorAll(".waveform rect").length, 48);
  assert.deepEqual(text(".take-length", line), ["0.3 s"]);
});

test("showing a recording opens the microphone with its meter at once, keeps nothing before Record, and lets it go when the page is left or the window hidden", async () => {
  const mic = steadyMicrophone(48000, new Float32Array(4800).fill(0.25));
  microphone = mic.open;
  store.openItem("corvalen/Voice", "recording");
  await settle();
  assert.deepEqual(mic.counts, { opened: 1, closed: 0, recorded: 0 });
  assert.equal(host.querySelector('.mic-state [role="meter"]')!.getAttribute("aria-valuenow"), "71");
  assert.equal(requests("addTake").length, 0);

  const visibility = (state: "hidden" | "visible") => {
    Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  };
  click(host.querySelector('[aria-label="Record line 1"]'));
  await settle();
  visibility("hidden"); // a take being recorded is stored with what it has
  await settle();
  assert.deepEqual(mic.counts, { opened: 1, closed: 1, recorded: 1 });
  assert.equal(requests("addTake").length, 1);
  assert.equal(text(".mic-state")[0], "Microphone off");
  visibility("visible");
  await settle();
  assert.equal(mic.counts.opened, 2);

  store.openItem("corvalen/Script.md", "file");
  await settle();
  assert.deepEqual(mic.counts, { opened: 2, closed: 2, recorded: 1 });
  Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
});

test("a page left while its microphone is still opening lets the device go at once", async () => {
  // The device is taken and its meter runs, but the audio engine never finishes starting.
  const held = { taken: 0, released: 0 };
  microphone = (onLevel, giveUp) =>
    new Promise((_, fail) => {
      held.taken++;
      onLevel(0.5);
      giveUp.addEventListener("abort", () => {
        held.released++;
        fail(new DOMException("given up", "AbortError"));
      });
    });
  store.openItem("corvalen/Voice", "recording");
  await settle();
  assert.equal(text(".mic-state")[0]?.includes("Microphone off"), false);
  assert.deepEqual(held, { taken: 1, released: 0 });
  store.openItem("corvalen/Script.md", "file");
  await settle();
  assert.deepEqual(held, { taken: 1, released: 1 });
});

test("a take being recorded when another recording is shown in its place goes to its own recording", async () => {
  microphone = steadyMicrophone(48000, new Float32Array(4800).fill(0.25)).open;
  fake.write("corvalen/Other/metadata.json", fake.files.get("corvalen/Voice/metadata.json")!);
  store.openItem("corvalen/Voice", "recording");
  await settle();
  click(host.querySelector('[aria-label="Record line 2"]'));
  await settle();
  store.openItem("corvalen/Other", "recording");
  await settle();
  assert.deepEqual(
    requests("addTake").map((r) => (r.args.request as { path: string; lineId: string }).path),
    ["corvalen/Voice"],
  );
  assert.equal(host.querySelector(".script-line.live"), null, "the other recording's line 2 is not recording");
});

test("a line reads as a script: its direction above the words, stresses and pauses drawn as marks", async () => {
  const voice = JSON.parse(fake.files.get("corvalen/Voice/metadata.json")!);
  voice.lines[2].text = "Ten, *nine*, eight / the harbour // goes quiet.";
  fake.files.set("corvalen/Voice/metadata.json", JSON.stringify(voice));
  store.openItem("corvalen/Voice", "recording");
  await settle();
  const line = host.querySelectorAll(".script-line")[2]!;
  const words = line.querySelector(".line-words")!;
  assert.deepEqual(
    [...words.children].map((e) => e.className),
    ["direction", "line-text"],
  );
  const drawn = [...line.querySelector(".line-text")!.childNodes].map((n) =>
    n.nodeType === 3 ? n.textContent : `[${(n as Element).getAttribute("aria-label") ?? (n as Element).textContent}]`,
  );
  assert.deepEqual(drawn, ["Ten, ", "[nine]", ", eight", "[pause]", "the harbour", "[long pause]", "goes quiet."]);
});

test("Keep and Drop are two actions on a take, its kept state shown apart, its length shown before it plays", async () => {
  store.openItem("corvalen/Voice", "recording");
  await settle();
  const kept = () => JSON.parse(fake.files.get("corvalen/Voice/metadata.json")!).lines[0].takes[0].kept;
  assert.equal(kept(), true);
  const take = () => host.querySelector('[data-take="take-1"]')!;
  const shown = () => ({ badge: text(".kept-badge", take()), buttons: text("button:not(.take-play)", take()) });
  assert.deepEqual(shown(), { badge: ["Kept"], buttons: ["Drop"] });
  assert.deepEqual(text(".take-length", take()), ["2.8 s"]);
  click(button("Drop", take()));
  await settle();
  assert.deepEqual((requests("editRecording")[0]!.args.request as { op: unknown }).op, {
    op: "keepTake",
    takeId: "take-1",
    kept: false,
  });
  assert.equal(kept(), undefined);
  assert.deepEqual(shown(), { badge: [], buttons: ["Keep"] });
  assert.ok(fake.files.has("corvalen/Voice/takes/line-1/take-01.wav"), "the take's file stays");
  click(button("Keep", take()));
  await settle();
  assert.equal(kept(), true);
});

test("a refused microphone is explained in words", async () => {
  microphone = () => Promise.reject(new page.DOMException("Permission denied", "NotAllowedError"));
  store.openItem("corvalen/Voice", "recording");
  await settle();
  assert.match(text(".mic-refused")[0]!, /may not use the microphone\. Allow it in the system's privacy settings/);
  click(host.querySelector('[aria-label="Record line 1"]'));
  await settle();
  assert.match(text(".mic-refused")[0]!, /may not use the microphone/);
  assert.equal(requests("addTake").length, 0);
});
