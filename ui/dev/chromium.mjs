// Drives Debian's headless Chromium over its debugging pipe, for the harness's measurements and
// screenshots. Nothing is downloaded.
import { spawn } from "node:child_process";

export async function withPage(url, work, { width = 1440, height = 900, dark = false, flags = [] } = {}) {
  const args = [
    "--headless=new",
    "--no-sandbox",
    "--disable-gpu",
    "--hide-scrollbars",
    "--remote-debugging-pipe",
    `--window-size=${width},${height}`,
  ];
  if (dark) args.push("--force-dark-mode");
  args.push(...flags);
  const browser = spawn("chromium", [...args, "about:blank"], {
    stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
  });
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
    await send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false }, session);
    await send("Page.navigate", { url }, session);
    const page = {
      // Runs an expression in the page (a promise is awaited) and answers its value.
      evaluate: async (expression) => {
        const { result } = await send(
          "Runtime.evaluate",
          { expression, awaitPromise: true, returnByValue: true },
          session,
        );
        if (result.exceptionDetails) throw new Error(result.exceptionDetails.exception?.description ?? "page error");
        return result.result.value;
      },
      screenshot: async () => {
        await page.evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
        const { result } = await send("Page.captureScreenshot", { format: "png" }, session);
        return Buffer.from(result.data, "base64");
      },
    };
    return await work(page);
  } finally {
    browser.kill();
  }
}
