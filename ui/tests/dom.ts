// A browser-like page for the screen tests: happy-dom's window installed as the globals Preact and
// the screens use.
import { Window } from "happy-dom";

const window = new Window({ url: "corvalen://localhost/", width: 1440, height: 900 });
const g = globalThis as Record<string, unknown>;
for (const key of [
  "document",
  "navigator",
  "HTMLElement",
  "HTMLInputElement",
  "HTMLButtonElement",
  "Element",
  "Node",
  "Event",
  "KeyboardEvent",
  "MouseEvent",
  "MutationObserver",
  "ResizeObserver",
  "CSS",
  "getComputedStyle",
  "requestAnimationFrame",
  "cancelAnimationFrame",
  "matchMedia",
  "DocumentFragment",
  "Text",
  "SVGElement",
  "customElements",
]) {
  const value = (window as unknown as Record<string, unknown>)[key];
  if (value !== undefined) Object.defineProperty(g, key, { value, configurable: true, writable: true });
}
Object.defineProperty(g, "window", { value: window, configurable: true, writable: true });
g.location = window.location;
export const page = window;

// Lets promises, timers of zero delay and a few frames run.
export async function settle(rounds = 6): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    await window.happyDOM.waitUntilComplete();
  }
}

export function text(selector: string, root: ParentNode = document): string[] {
  return [...root.querySelectorAll(selector)].map((e) => (e.textContent ?? "").trim());
}

export function click(element: Element | null): void {
  if (!element) throw new Error("nothing to click");
  (element as HTMLElement).click();
}
