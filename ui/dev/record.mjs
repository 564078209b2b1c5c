// Records a take in headless Chromium from its fake capture device, through the real worklet and
// encoder, and prints what reached "addTake" beside the time the recorder showed: `node
// dev/record.mjs [seconds]`, after `npm run dev`.
import { withPage } from "./chromium.mjs";

const seconds = Number(process.argv[2] ?? 3);
const url = `${new URL("../dev-dist/index.html", import.meta.url).href}?route=corvalen/Voice`;
const flags = [
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  "--allow-file-access-from-files",
  "--autoplay-policy=no-user-gesture-required",
];
const report = await withPage(
  url,
  async (page) => {
    await page.evaluate("new Promise((r) => setTimeout(r, 800))");
    // Hears the worklet's own count of what the context rendered while it recorded.
    await page.evaluate(
      "window.AudioWorkletNode = class extends AudioWorkletNode { constructor(...a) { super(...a); this.port.addEventListener('message', (e) => e.data.done && (window.workletCount = e.data)); } }",
    );
    await page.evaluate(`document.querySelector('[aria-label="Record line 2"]').click()`);
    await page.evaluate(
      "new Promise((done) => { const t = setInterval(() => { if (document.querySelector('.elapsed')) { clearInterval(t); done(); } }, 5); setTimeout(done, 5000); })",
    );
    const started = await page.evaluate("performance.now()");
    await page.evaluate(`new Promise((r) => setTimeout(r, ${seconds * 1000}))`);
    const shown = await page.evaluate(
      "document.querySelector('.elapsed')?.textContent ?? document.querySelector('.mic-refused')?.textContent",
    );
    const stopped = await page.evaluate(
      `(document.querySelector('[aria-label="Stop recording"]').click(), performance.now())`,
    );
    await page.evaluate("new Promise((r) => setTimeout(r, 1500))");
    return page
      .evaluate(
        `(() => {
      const call = fake.calls.filter((c) => c.args.request && c.args.request.request === "addTake").pop();
      if (!call) return { error: document.querySelector('.mic-refused')?.textContent ?? "no take was sent" };
      const r = call.args.request;
      const bytes = Uint8Array.from(atob(r.audio), (c) => c.charCodeAt(0));
      const v = new DataView(bytes.buffer);
      const rate = v.getUint32(24, true), bits = v.getUint16(34, true), data = v.getUint32(40, true);
      return { rate, bits, channels: v.getUint16(22, true), frames: data / 3, seconds: data / 3 / rate, duration: r.duration,
               peaks: r.peaks.length, worklet: window.workletCount, loudest: Math.max(...r.peaks), shown: ${JSON.stringify("")} + ${"`"}\${${JSON.stringify("")}}${"`"},
               wall: ${"${(stopped - started) / 1000}"}, files: [...fake.files.keys()].filter((p) => p.includes("takes/line-2")) };
    })()`.replace("${(stopped - started) / 1000}", String((stopped - started) / 1000)),
      )
      .then((r) => ({ ...r, shown }));
  },
  { flags },
);
console.log(JSON.stringify(report));
