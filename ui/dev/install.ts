// Puts the fake native side where the window's shell would put the real one.
import { FakeNative } from "./fake";
import { fixture, PICTURES } from "./fixture";
import { encodeWav, base64 } from "../src/recording/wav";
// The 300-block page repeats these, here and in the real window's bench.
import KINDS from "./block-kinds.json";

const params = new URLSearchParams(location.search);
const fake = new FakeNative(fixture());

// Sounds to play and draw: a soft swelling chord, and a voice-like murmur.
function tone(seconds: number, voices: number[], shape: (t: number) => number): string {
  const rate = 22050;
  const samples = new Float32Array(seconds * rate);
  for (let i = 0; i < samples.length; i++) {
    const t = i / rate;
    let v = 0;
    for (const hz of voices) v += Math.sin(2 * Math.PI * hz * t);
    samples[i] = (0.6 * shape(t) * v) / voices.length;
  }
  return `data:audio/wav;base64,${base64(encodeWav(samples, rate))}`;
}
const SOUNDS: Record<string, string> = {
  "media/music.mp3": tone(8, [220, 277, 330], (t) => Math.min(1, t / 6)),
  "media/line1.wav": tone(4, [180, 360], (t) => Math.abs(Math.sin(t * 5)) * Math.min(1, 4 - t)),
};

fake.convertFileSrc = (path: string) => {
  const rel = path.slice(fake.root.length + 1);
  const picture = PICTURES[rel];
  if (!fake.files.has(rel)) return `http://127.0.0.1:9/${encodeURIComponent(rel)}`;
  if (picture) return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(picture)}`;
  return SOUNDS[rel] ?? `http://127.0.0.1:9/${encodeURIComponent(rel)}`;
};
window.__CORVALEN__ = fake;
(window as unknown as { fake: FakeNative }).fake = fake;

// Scenarios for screenshots: ?route=settings, ?route=corvalen/Script.md, ?agent=1 (an agent edit
// arrives a moment after start).
const route = params.get("route");
if (route) {
  setTimeout(() => {
    const store = (window as unknown as { store?: { openSettings(): void; openPath(p: string): void } }).store;
    if (!store) return;
    if (route === "settings") store.openSettings();
    else store.openPath(route);
  }, 300);
}

// Measurements for the figures on the issue: ?bench=blocks opens a page of 300 component blocks,
// ?bench=files a project whose top folder holds 20,000 files. The result lands in the title.
const bench = params.get("bench");
if (bench) {
  let answered = 0;
  const invoke = fake.invoke.bind(fake);
  fake.invoke = async (name, args) => {
    // The program answers from other threads; here the fake's own work waits for a task of its
    // own, so it is not counted as the window's.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const answer = await invoke(name, args);
    const request = (args.request ?? {}) as { request?: string; path?: string };
    if (
      (bench === "blocks" || bench === "plain") &&
      request.request === "readText" &&
      request.path === "corvalen/Big.md"
    )
      answered = performance.now();
    if (bench === "files" && request.request === "list" && request.path === "") answered = performance.now();
    return answer;
  };
  if (bench === "blocks") {
    const blocks = Array.from({ length: 300 }, (_, n) => KINDS[n % KINDS.length]!.replaceAll("{n}", String(n)));
    fake.write("corvalen/Big.md", `# Three hundred blocks\n\n\`\`\`corvalen\n${blocks.join("\n")}\n\`\`\`\n`);
  } else if (bench === "plain") {
    // The baseline: the same number of pieces as plain Markdown paragraphs.
    const paragraphs = Array.from({ length: 300 }, (_, n) => `Paragraph ${n} with a few *words* in it.`);
    fake.write("corvalen/Big.md", `# Three hundred paragraphs\n\n${paragraphs.join("\n\n")}\n`);
  } else {
    for (let n = 0; n < 20_000; n++) fake.write(`clip-${String(n).padStart(5, "0")}.png`, "png");
  }
  const done = () => {
    const count =
      bench === "blocks"
        ? document.querySelectorAll(".page-body .block").length
        : bench === "plain"
          ? document.querySelectorAll(".page-body p").length
          : document.querySelectorAll(".tree-row").length;
    if (answered && count >= (bench === "files" ? 10 : 260)) {
      requestAnimationFrame(() => {
        document.title = `bench ${bench}: ${(performance.now() - answered).toFixed(1)} ms, ${count} drawn`;
      });
      return true;
    }
    return false;
  };
  const watch = new MutationObserver(() => done() && watch.disconnect());
  watch.observe(document.documentElement, { subtree: true, childList: true });
  if (bench !== "files")
    setTimeout(
      () => (window as unknown as { store: { openPath(p: string): void } }).store.openPath("corvalen/Big.md"),
      500,
    );
}

// The timeline's figures: ?bench=timeline opens a 500-scene timeline and times its "loadTimeline"
// answer to a playable page (every scene row drawn, the play button ready), ?bench=rows draws the
// same 500 titles as a plain list for the baseline; ?bench=switch plays 40 quarter-second picture
// scenes and counts the frames whose scene had no decoded picture on the stage; ?bench=encode
// times a 10-minute take (samples to WAV to Base64) beside a plain copy of the same bytes.
if (bench === "timeline" || bench === "rows" || bench === "switch") {
  const count = bench === "switch" ? 40 : 500;
  const pictures = Object.keys(PICTURES);
  const scenes = Array.from({ length: count }, (_, n) => ({
    id: `scene-${n + 1}`,
    title: `Scene ${n + 1}`,
    script: `Line ${n + 1} of the voice-over.`,
    duration: bench === "switch" ? 0.25 : 2 + (n % 5),
    parts: [
      {
        id: `part-${3 * n + 1}`,
        name: "Visuals",
        options: pictures.map((path, k) => ({ id: `option-${3 * n + k + 1}`, path, label: `Take ${k + 1}` })),
        selectedOptionId: `option-${3 * n + (n % 3) + 1}`,
      },
      n === 0
        ? {
            id: "part-music",
            name: "Music",
            options: [{ id: "option-music", path: "media/music.mp3" }],
            selectedOptionId: "option-music",
          }
        : { id: `part-m${n}`, name: "Music", options: [], continues: true },
    ],
  }));
  fake.write("Long/metadata.json", JSON.stringify({ type: "timeline", version: 4, id: "timeline-00000500", scenes }));
  let answered = 0;
  const invoke = fake.invoke.bind(fake);
  fake.invoke = async (name, args) => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const answer = await invoke(name, args);
    const request = (args.request ?? {}) as { request?: string };
    if (request.request === "loadTimeline") answered = performance.now();
    return answer;
  };
  const title = (text: string) => requestAnimationFrame(() => (document.title = `bench ${bench}: ${text}`));
  if (bench === "rows") {
    setTimeout(() => {
      const started = performance.now();
      const list = document.createElement("ol");
      for (const s of scenes) {
        const li = document.createElement("li");
        li.textContent = `${s.title} — ${s.script}`;
        list.appendChild(li);
      }
      document.querySelector(".main-scroll")!.replaceChildren(list);
      requestAnimationFrame(() => title(`${(performance.now() - started).toFixed(1)} ms, ${count} drawn`));
    }, 500);
  } else {
    const store = () => (window as unknown as { store: { openItem(p: string, k: string): void } }).store;
    setTimeout(() => store().openItem("Long", "timeline"), 500);
    const watch = new MutationObserver(() => {
      const rows = document.querySelectorAll(".scene-row").length;
      const ready = document.querySelector<HTMLButtonElement>(".play-button")?.disabled === false;
      if (!answered || rows < count || !ready) return;
      watch.disconnect();
      const opened = performance.now() - answered;
      if (bench === "timeline") return requestAnimationFrame(() => title(`${opened.toFixed(1)} ms, ${rows} drawn`));
      // Play, and look at every frame until the end.
      let frames = 0;
      let bare = 0;
      const started = performance.now();
      const look = () => {
        const img = document.querySelector<HTMLImageElement>(".stage-layer.on img");
        frames++;
        if (!img || !img.complete || img.naturalWidth === 0) bare++;
        // Until the last scene ends, with a little to spare for the first frame.
        if (performance.now() - started < count * 250 - 100) requestAnimationFrame(look);
        else title(`${bare} of ${frames} frames without their picture`);
      };
      document.querySelector<HTMLButtonElement>(".play-button")!.click();
      requestAnimationFrame(look);
    });
    watch.observe(document.documentElement, { subtree: true, childList: true, attributes: true });
  }
}
if (bench === "encode") {
  setTimeout(async () => {
    const { encodeTake } = await import("../src/recording/wav");
    const rate = 48000;
    const samples = new Float32Array(rate * 600);
    for (let i = 0; i < samples.length; i++) samples[i] = 0.4 * Math.sin(i / 9) + 0.05 * Math.sin(i / 1.7);
    const started = performance.now();
    const take = encodeTake(samples, rate);
    const took = performance.now() - started;
    const copyStarted = performance.now();
    const copy = new Uint8Array(samples.buffer).slice(0, samples.length * 3 + 44);
    const copied = performance.now() - copyStarted;
    document.title = `bench encode: ${took.toFixed(0)} ms for ${(take.audio.length / 1e6).toFixed(1)} MB of Base64 (${take.duration} s); plain copy of the WAV's bytes ${copied.toFixed(0)} ms (${copy.length} bytes)`;
  }, 300);
}
