// A page rendered for reading, with the changes since the person last looked highlighted for a
// moment and reachable one by one.

import { render } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { PageSeen } from "../native";
import { segments as cutPage, type Segment } from "../page/blocks";
import { renderMarkdown } from "../page/markdown";
import { fileName, parent, stem } from "../page/paths";
import { useStore, type Store } from "../store";
import { changedLines, touches } from "../util/changes";
import { BlockView, includeRenderer, PageContext, StatusPill, useProjectData } from "./Blocks";
import { Missing, useMissingLinks } from "./Missing";

interface Shown {
  path: string;
  text: string;
  changed: Set<number>;
  seen: PageSeen | null;
}

// Opens links inside rendered Markdown: web links through the opener, project paths in the window.
export function usePageLinks(store: Store) {
  return (event: MouseEvent) => {
    const target = (event.target as HTMLElement | null)?.closest("a");
    if (!target) return;
    event.preventDefault();
    const web = target.getAttribute("data-web");
    const project = target.getAttribute("data-project");
    const anchor = target.getAttribute("data-anchor");
    if (web) void store.guard(store.native.openLink(web));
    else if (project !== null) void store.openPath(project);
    else if (anchor) document.getElementById(anchor)?.scrollIntoView({ block: "start" });
    else if (target.getAttribute("href")) void store.guard(store.native.openLink(target.getAttribute("href")!)); // the native side says why not
  };
}

// A picture that fails to load is shown as missing, in place.
function markMissing(event: Event) {
  const img = event.target as HTMLElement;
  if (img.tagName !== "IMG" || !img.closest(".markdown")) return;
  const box = document.createElement("span");
  render(<Missing path={img.getAttribute("data-path") || img.getAttribute("alt") || "picture"} inline />, box);
  img.replaceWith(...box.childNodes);
}

const NOTHING_CHANGED: ReadonlySet<number> = new Set();

function Segments({
  list,
  folder,
  changed = NOTHING_CHANGED,
}: {
  list: Segment[];
  folder: string;
  changed?: ReadonlySet<number>;
}) {
  const store = useStore();
  const keys = segmentKeys(list);
  return (
    <>
      {list.map((segment, i) =>
        segment.kind === "markdown" ? (
          <div
            class="markdown"
            key={keys[i]}
            dangerouslySetInnerHTML={{
              __html: renderMarkdown(segment.text, {
                folder,
                assetUrl: (p) => store.assetUrl(p),
                firstLine: segment.from,
                changed,
              }),
            }}
          />
        ) : (
          <div class={`blocks${touches(changed, segment.from, segment.to) ? " changed" : ""}`} key={keys[i]}>
            {segment.blocks.map((block, j) => (
              <BlockView block={block} key={j} />
            ))}
          </div>
        ),
      )}
    </>
  );
}

// Keys by content, so a piece an agent did not touch keeps its elements (and a player its state)
// when the page around it changes.
export function segmentKeys(list: Segment[]): string[] {
  const seen = new Map<string, number>();
  return list.map((segment) => {
    const content = segment.kind === "markdown" ? `m${segment.text}` : `b${JSON.stringify(segment.blocks)}`;
    const n = seen.get(content) ?? 0;
    seen.set(content, n + 1);
    return `${n}|${content}`;
  });
}

export function PageView({ path }: { path: string }) {
  const store = useStore();
  const version = store.version(path);
  const [shown, setShown] = useState<Shown | null>(null);
  const [error, setError] = useState<string | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const [changes, setChanges] = useState<HTMLElement[]>([]);
  const [at, setAt] = useState(-1);
  const lastShown = useRef<Shown | null>(null);

  useEffect(() => {
    let live = true;
    const previous = lastShown.current?.path === path ? lastShown.current : null;
    (async () => {
      try {
        // Seeing the page first answers what the person saw last time, then the page as it is.
        const seen = previous ? null : await store.native.request("seePage", { path }).catch(() => null);
        const text = await store.native.request("readText", { path });
        if (previous && document.visibilityState === "visible") {
          void store.native.request("seePage", { path }).catch(() => null);
        }
        const before = previous ? previous.text : seen && !seen.first ? seen.text : undefined;
        const changed = before !== undefined && before !== text ? changedLines(before, text) : new Set<number>();
        const next = { path, text, changed, seen: seen ?? previous?.seen ?? null };
        if (!live) return;
        lastShown.current = next;
        setShown(next);
        setError(null);
        if (!previous || before !== text) setAt(-1);
        void store.loadPages(); // the page's change mark goes away
        store.refreshProjectsSoon();
      } catch (failure) {
        if (live) setError((failure as Error).message);
      }
    })();
    return () => {
      live = false;
    };
  }, [path, version, store.root.value]);

  const folder = parent(path);
  const list = useMemo(() => (shown ? cutPage(shown.text, folder) : []), [shown, folder]);
  const statuses = list
    .flatMap((s) => (s.kind === "blocks" ? s.blocks : []))
    .flatMap((b) => (b.kind === "status" ? [b.text] : []));
  // A page that opens with its own heading keeps it; the window's title then stays small.
  const leadsWithHeading = list[0]?.kind === "markdown" && /^\s{0,3}# /.test(list[0].text);
  const pageTitle = store.pages.value?.pages.find((p) => p.entry.path === path)?.title ?? stem(fileName(path));

  // Collect the highlighted pieces once they are on screen (timeline blocks mark themselves later).
  useEffect(() => {
    const element = body.current;
    if (!element) return;
    let known: HTMLElement[] = [];
    const collect = () => {
      const found = [...element.querySelectorAll<HTMLElement>(".changed")];
      if (found.length === known.length && found.every((e, i) => e === known[i])) return;
      known = found;
      setChanges(found);
    };
    collect();
    const watcher = new MutationObserver(collect);
    watcher.observe(element, { subtree: true, attributes: true, attributeFilter: ["class"], childList: true });
    return () => watcher.disconnect();
  }, [shown]);

  const step = (by: number) => {
    if (changes.length === 0) return;
    const next = (at + by + changes.length) % changes.length;
    setAt(next);
    for (const c of changes) c.classList.remove("current-change");
    const target = changes[next]!;
    target.classList.add("current-change");
    target.scrollIntoView({
      block: "center",
      behavior: matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth",
    });
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isTyping(e) || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === "n") step(1);
      else if (e.key === "N" || e.key === "p") step(-1);
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  useMissingLinks(body, shown?.text);
  // Drawn once per text: stepping through changes and other state leave the blocks alone.
  const rendered = useMemo(
    () => (shown ? <Segments list={list} folder={folder} changed={shown.changed} /> : null),
    [list, shown],
  );

  if (error && !shown) return <div class="card error-card">{error}</div>;
  if (!shown) return <div class="loading" aria-busy="true" />;

  return (
    <PageContext.Provider value={{ folder, seenTimelines: shown.seen?.timelines ?? {}, depth: 0 }}>
      <article class="page" aria-label={pageTitle}>
        <header class={`page-header${leadsWithHeading ? " quiet" : ""}`}>
          {leadsWithHeading ? (
            <span class="page-name-label">{pageTitle}</span>
          ) : (
            <h1 class="page-title">{pageTitle}</h1>
          )}
          {statuses.map((s, i) => (
            <StatusPill text={s} key={i} />
          ))}
        </header>
        {changes.length > 0 ? (
          <div class="change-bar" role="status">
            <span>
              {changes.length} {changes.length === 1 ? "change" : "changes"} since you last looked
            </span>
            <button class="small" onClick={() => step(-1)} title="Previous change (p)">
              Previous
            </button>
            <button class="small" onClick={() => step(1)} title="Next change (n)">
              Next {at >= 0 ? `(${at + 1} of ${changes.length})` : ""}
            </button>
          </div>
        ) : null}
        {error ? <div class="card error-card">{error}</div> : null}
        <div class="page-body" ref={body} onClick={usePageLinks(store)} onErrorCapture={markMissing}>
          {rendered}
        </div>
      </article>
    </PageContext.Provider>
  );
}

export function isTyping(e: KeyboardEvent): boolean {
  const t = e.target as HTMLElement | null;
  return !!t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable);
}

// An included page: its text and blocks inside the card, one level deep.
function Included({ path }: { path: string }) {
  const store = useStore();
  const text = useProjectData(path, (s, p) => s.native.request("readText", { path: p }));
  if (text?.error) return <p class="missing">{fileName(path)} (missing)</p>;
  if (text?.value === undefined) return <div class="loading small" />;
  const folder = parent(path);
  return (
    <PageContext.Provider value={{ folder, seenTimelines: {}, depth: 1 }}>
      <div class="included" onClick={usePageLinks(store)}>
        <Segments list={cutPage(text.value, folder)} folder={folder} />
      </div>
    </PageContext.Provider>
  );
}
includeRenderer.render = (path: string) => <Included path={path} />;
