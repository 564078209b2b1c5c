// Opens the harness in headless Chromium (Debian's package) in real time and prints what a bench
// scenario measured: `node dev/measure.mjs blocks` or `node dev/measure.mjs files`, after
// `npm run dev`. Talks to the browser over its debugging pipe; nothing is downloaded.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

const scenario = process.argv[2] ?? "blocks";
const runs = Number(process.argv[3] ?? 5);
const page = new URL("../dev-dist/index.html", import.meta.url);

async function once() {
  const browser = spawn(
    "chromium",
    [
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--remote-debugging-pipe",
      "--window-size=1440,900",
      "about:blank",
    ],
    {
      stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
    },
  );
  const [toBrowser, fromBrowser] = [browser.stdio[3], browser.stdio[4]];
  let buffer = "";
  let next = 0;
  const waiting = new Map();
  fromBrowser.on("data", (chunk) => {
    buffer += chunk.toString();
    let end;
    while ((end = buffer.indexOf("\0")) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id && waiting.has(message.id)) {
        waiting.get(message.id)(message);
        waiting.delete(message.id);
      }
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve) => {
      const id = ++next;
      waiting.set(id, resolve);
      toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
    });
  try {
    const { result } = await send("Target.getTargets");
    const target = result.targetInfos.find((t) => t.type === "page");
    const { result: attached } = await send("Target.attachToTarget", { targetId: target.targetId, flatten: true });
    const session = attached.sessionId;
    await send("Page.navigate", { url: `${page.href}?bench=${scenario}` }, session);
    const { result: evaluated } = await send(
      "Runtime.evaluate",
      {
        expression:
          "new Promise((done) => { const t = setInterval(() => { if (document.title.startsWith('bench')) { clearInterval(t); done(document.title); } }, 20); setTimeout(() => done('timed out'), 15000); })",
        awaitPromise: true,
        returnByValue: true,
      },
      session,
    );
    return evaluated.result.value;
  } finally {
    browser.kill();
  }
}

for (let i = 0; i < runs; i++) console.log(await once());
void fileURLToPath;
