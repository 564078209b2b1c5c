// Puts the fake native side where the window's shell would put the real one.
import { FakeNative } from "./fake";
import { fixture, PICTURES } from "./fixture";

const params = new URLSearchParams(location.search);
const fake = new FakeNative(fixture());
fake.convertFileSrc = (path: string) => {
  const rel = path.slice(fake.root.length + 1);
  const picture = PICTURES[rel];
  return picture && fake.files.has(rel)
    ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(picture)}`
    : `http://127.0.0.1:9/${encodeURIComponent(rel)}`;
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
  const kinds = [
    "status: Block {n}",
    "needs-you: Item {n}\n- another",
    "gallery: Set {n}\n  chosen: ../media/dawn.png\n- ../media/dawn.png | a\n- ../media/dusk.png | b",
    "spec: Spec {n}\n  Length: 30 s\n  Format: 16:9",
    "links: Links {n}\n- Notes | Notes.md\n- Site | https://example.org",
    "upload: Live\n  title: Upload {n}\n  link: https://example.org/{n}",
    "text: a line {n}",
    "include: Notes.md",
    "video: ../Film",
    "scenes: ../Film",
  ];
  if (bench === "blocks") {
    const blocks = Array.from({ length: 300 }, (_, n) => kinds[n % kinds.length]!.replaceAll("{n}", String(n)));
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
