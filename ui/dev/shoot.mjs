// Screenshots of the main screens from the harness into shots/: `node dev/shoot.mjs`, after
// `npm run dev`.
import { mkdirSync, writeFileSync } from "node:fs";
import { withPage } from "./chromium.mjs";

const base = new URL("../dev-dist/index.html", import.meta.url).href;
const settle = "new Promise((r) => setTimeout(r, 600))";
const click = (selector) => `document.querySelector(${JSON.stringify(selector)}).click()`;
const scenes = [
  { name: "page", url: base },
  { name: "review", url: `${base}?route=corvalen/Script.md` },
  { name: "settings", url: `${base}?route=settings` },
  { name: "small", url: base, width: 900, height: 560 },
  { name: "dark", url: base, dark: true },
  {
    name: "files",
    url: `${base}?route=media`,
    steps: [
      "store.expand('media', true)",
      "store.expand('.archive', true)",
      click('[data-row="media/dusk.png"] .row-more'),
    ],
  },
  {
    name: "dialog",
    url: base,
    steps: [
      "store.expand('media', true)",
      click('[data-row="media/city.png"] .row-more'),
      "[...document.querySelectorAll('.menu button')].find((b) => b.textContent.startsWith('Rename')).click()",
    ],
  },
  { name: "full-screen", url: base, steps: ["store.fullScreen.value = 'media/dusk.png'"] },
  { name: "timeline", url: `${base}?route=Film`, steps: ["store.filesOpen.value = false"] },
  {
    name: "timeline-playing",
    url: `${base}?route=Film`,
    steps: [click(".play-button"), "new Promise((r) => setTimeout(r, 5000))"],
  },
  { name: "recording", url: `${base}?route=corvalen/Voice`, steps: ["store.filesOpen.value = false"] },
];
mkdirSync(new URL("../shots/", import.meta.url), { recursive: true });
for (const scene of scenes) {
  const png = await withPage(
    scene.url,
    async (page) => {
      await page.evaluate(settle);
      for (const step of scene.steps ?? []) {
        await page.evaluate(step);
        await page.evaluate(settle);
      }
      return page.screenshot();
    },
    scene,
  );
  writeFileSync(new URL(`../shots/${scene.name}.png`, import.meta.url), png);
  console.log(`shots/${scene.name}.png`);
}
