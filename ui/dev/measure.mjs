// Prints what a bench scenario of the harness measured, in real time: `node dev/measure.mjs
// blocks|plain|files [runs]`, after `npm run dev`.
import { withPage } from "./chromium.mjs";

const scenario = process.argv[2] ?? "blocks";
const runs = Number(process.argv[3] ?? 5);
const url = `${new URL("../dev-dist/index.html", import.meta.url).href}?bench=${scenario}`;
const waitForTitle =
  "new Promise((done) => { const t = setInterval(() => { if (document.title.startsWith('bench')) { clearInterval(t); done(document.title); } }, 20); setTimeout(() => done('timed out'), 15000); })";
for (let i = 0; i < runs; i++) console.log(await withPage(url, (page) => page.evaluate(waitForTitle)));
