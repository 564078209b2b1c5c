// A slim outline beside the page: its headings in reading order, each scenes block under its
// heading, the part in view marked and the sections holding changes marked. A click scrolls there.

import { useEffect, useRef, useState, type MutableRef } from "preact/hooks";

interface Entry {
  element: HTMLElement;
  level: number; // 1-6 for headings; one below the heading above it for a scenes block
  text: string;
  changed: boolean;
}

const OUTLINE = "h1, h2, h3, h4, h5, h6, .block-scenes, .changed";

// The page's outline, read from what is drawn; a change belongs to the section it sits in.
export function outline(body: HTMLElement): Entry[] {
  const entries: Entry[] = [];
  let level = 1;
  for (const element of body.querySelectorAll<HTMLElement>(OUTLINE)) {
    if (element.closest(".included, .block-deleted, del")) continue;
    const heading = /^H([1-6])$/.exec(element.tagName);
    // The page's own headings, not the titles inside its component blocks.
    if (heading && element.closest(".block")) continue;
    if (heading) {
      level = Number(heading[1]);
      entries.push({ element, level, text: element.textContent?.trim() || "Untitled", changed: false });
      if (element.classList.contains("changed")) entries[entries.length - 1]!.changed = true;
    } else if (element.classList.contains("block-scenes")) {
      entries.push({ element, level: level + 1, text: element.getAttribute("aria-label") ?? "Scenes", changed: false });
      if (element.closest(".changed")) entries[entries.length - 1]!.changed = true;
    } else {
      const section = [...entries].reverse().find((e) => /^H/.test(e.element.tagName));
      if (section) section.changed = true;
    }
  }
  return entries;
}

function scroller(element: HTMLElement): HTMLElement | null {
  for (let e = element.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === "auto" || overflow === "scroll") return e;
  }
  return null;
}

export function Minimap({ body, version }: { body: MutableRef<HTMLDivElement | null>; version: unknown }) {
  const [entries, setEntries] = useState<Entry[]>([]);
  const [inView, setInView] = useState(-1);

  useEffect(() => {
    const element = body.current;
    if (!element) return setEntries([]);
    let frame = 0;
    const read = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => setEntries(outline(element)));
    };
    read();
    const watcher = new MutationObserver(read);
    watcher.observe(element, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
    return () => {
      watcher.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [version, body.current]);

  // The section in view: the last entry whose top has passed the upper third of the scrolled
  // area. At the end of the page, where a late heading cannot rise that far, the one clicked.
  const clicked = useRef<Entry | null>(null);
  useEffect(() => {
    const element = body.current;
    const area = element && scroller(element);
    if (!area || entries.length === 0) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const box = area.getBoundingClientRect();
      const line = box.top + area.clientHeight / 3;
      let at = 0;
      entries.forEach((entry, i) => {
        if (entry.element.getBoundingClientRect().top <= line) at = i;
      });
      const atEnd = area.scrollTop + area.clientHeight >= area.scrollHeight - 2;
      const target = clicked.current ? entries.indexOf(clicked.current) : -1;
      if (atEnd && target > at && clicked.current!.element.getBoundingClientRect().top < box.bottom) at = target;
      setInView(at);
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    area.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      area.removeEventListener("scroll", onScroll);
      cancelAnimationFrame(frame);
    };
  }, [entries]);

  if (entries.length === 0) return null;
  const top = Math.min(...entries.map((e) => e.level));
  return (
    <nav class="minimap" aria-label="Page outline">
      <ol>
        {entries.map((entry, i) => (
          <li key={i} style={{ paddingLeft: `${(entry.level - top) * 10}px` }}>
            <button
              class={`minimap-entry${i === inView ? " in-view" : ""}${entry.changed ? " has-change" : ""}`}
              aria-current={i === inView ? "location" : undefined}
              title={entry.changed ? `${entry.text} (changed)` : entry.text}
              onClick={() => {
                clicked.current = entry;
                entry.element.scrollIntoView({ block: "start" });
              }}
            >
              {entry.text}
            </button>
          </li>
        ))}
      </ol>
    </nav>
  );
}
