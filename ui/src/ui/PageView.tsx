// A page rendered for reading. What changed is marked on the page itself, as tracked changes:
// against the text before an agent's edit while that edit waits for review, else against the
// page as the person last saw it. An edit that arrives while the page is open never moves what
// is on screen: a bar offers to show it.

import { render } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { PageSeen } from "../native";
import { segments as cutPage } from "../page/blocks";
import { comparePages, pagePieces, type Piece } from "../page/compare";
import { fileName, parent, stem } from "../page/paths";
import { useStore, type Store } from "../store";
import { wordMarks } from "../util/changes";
import { BlockChanges } from "./BlockChanges";
import { BlockView, includeRenderer, PageContext, StatusPill, useProjectData } from "./Blocks";
import { Missing, useMissingLinks } from "./Missing";
import { Minimap } from "./Minimap";
import { ReviewActions, TrackedChanges } from "./ReviewView";
import "./PageView.css";

// The text on screen and what its marks compare it with.
interface Shown {
  path: string;
  text: string;
  before: string | null; // null: nothing to mark
  review: boolean; // `before` is the text before an agent's edit that waits for the person
  seen: PageSeen | null;
}

interface Read {
  text: string;
  review: string | null;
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

// The page's pieces: Markdown (with its marks, if any) and each component block as it is now,
// with what changed in it said above it; a block taken away stays, struck through, where it
// stood. Keys by content, so a piece an agent did not touch keeps its elements (and a player its
// state) when the page around it changes.
function Pieces({ pieces }: { pieces: Piece[] }) {
  const drawn = useDrawnSoFar(pieces.length);
  const keys = pieceKeys(pieces);
  return (
    <>
      {pieces.slice(0, drawn).map((piece, i) =>
        piece.kind === "markdown" ? (
          <div class="markdown" key={keys[i]} dangerouslySetInnerHTML={{ __html: piece.html }} />
        ) : (
          <div class="blocks" key={keys[i]}>
            <TrackedBlock piece={piece} />
          </div>
        ),
      )}
    </>
  );
}

// Enough pieces to fill the first screen of any page, and the rest once that screen is shown: a
// long page is read from its top at once and complete a frame later. The count only grows, so a
// new version of the page never takes away what is already drawn.
const FIRST_SCREEN = 24;

function useDrawnSoFar(total: number): number {
  const [drawn, setDrawn] = useState(FIRST_SCREEN);
  useEffect(() => {
    if (drawn >= total) return;
    let later = 0;
    const frame = requestAnimationFrame(() => {
      later = window.setTimeout(() => setDrawn(total));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(later);
    };
  }, [drawn, total]);
  return drawn;
}

function TrackedBlock({ piece }: { piece: Extract<Piece, { kind: "block" }> }) {
  const { state, block, was } = piece;
  if (state === "same") return <BlockView block={block} />;
  // A status shows in the page's head, so its change is said where the block stands.
  const said = state === "changed" || block.kind === "status";
  return (
    <div class={`block-${state} changed`}>
      {said ? (
        <BlockChanges
          was={state === "inserted" ? undefined : (was ?? block)}
          now={state === "deleted" ? undefined : block}
        />
      ) : null}
      <BlockView block={block} />
    </div>
  );
}

export function pieceKeys(pieces: Piece[]): string[] {
  const seen = new Map<string, number>();
  return pieces.map((piece) => {
    const content = piece.kind === "markdown" ? `m${piece.html}` : `b${JSON.stringify(piece.block)}`;
    const n = seen.get(content) ?? 0;
    seen.set(content, n + 1);
    return `${n}|${content}`;
  });
}

async function readPage(store: Store, path: string): Promise<Read> {
  const [text, review] = await Promise.all([
    store.native.request("readText", { path }),
    store.native.request("readReview", { path }).catch(() => null),
  ]);
  return { text, review };
}

// The outermost marked pieces of the page, in reading order: each is one change to step to.
function markedPieces(page: HTMLElement): HTMLElement[] {
  return [...page.querySelectorAll<HTMLElement>(".changed")].filter((e) => !e.parentElement?.closest(".changed"));
}

function sameElements(a: HTMLElement[], b: HTMLElement[]): boolean {
  return a.length === b.length && a.every((e, i) => e === b[i]);
}

// Seeing a page moves the person's last look forward; the page list's dot goes with it.
function see(store: Store, path: string): Promise<PageSeen | null> {
  const seen = store.native.request("seePage", { path }).catch(() => null);
  void seen.then(() => {
    void store.loadPages();
    store.refreshProjectsSoon();
  });
  return seen;
}

export function PageView({ path }: { path: string }) {
  const store = useStore();
  const version = store.version(path);
  const [shown, setShown] = useState<Shown | null>(null);
  const [arrived, setArrived] = useState<Read | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [source, setSource] = useState(false);
  const body = useRef<HTMLDivElement>(null);
  const [changes, setChanges] = useState<HTMLElement[]>([]);
  const [at, setAt] = useState(-1);
  const current = useRef<Shown | null>(null);
  current.current = shown;

  const show = (next: Shown) => {
    setShown(next);
    setArrived(null);
    setAt(-1);
    setError(null);
  };

  // Reads the page again and shows it at once: after Keep or Revert, which the person asked for.
  const reload = async () => {
    const read = await readPage(store, path).catch((failure: Error) => (setError(failure.message), null));
    if (!read) return;
    void see(store, path);
    show({ path, text: read.text, before: read.review, review: read.review !== null, seen: shown?.seen ?? null });
  };

  useEffect(() => {
    let live = true;
    const previous = current.current?.path === path ? current.current : null;
    (async () => {
      try {
        // Seeing the page first answers what the person saw last time, then the page as it is.
        const seen = previous ? null : await see(store, path);
        const read = await readPage(store, path);
        if (!live) return;
        if (!previous) {
          const lastLook = seen && !seen.first && seen.text !== undefined ? seen.text : null;
          show({ path, text: read.text, before: read.review ?? lastLook, review: read.review !== null, seen });
        } else if (read.text !== previous.text) setArrived(read);
        else if (previous.review && read.review === null) show({ ...previous, before: null, review: false });
      } catch (failure) {
        if (live) setError((failure as Error).message);
      }
    })();
    return () => {
      live = false;
    };
  }, [path, version, store.root.value]);

  const showArrived = () => {
    if (!shown || !arrived) return;
    void see(store, path);
    show({
      ...shown,
      text: arrived.text,
      before: arrived.review ?? shown.text,
      review: arrived.review !== null,
    });
  };

  const folder = parent(path);
  const list = useMemo(() => (shown ? cutPage(shown.text, folder) : []), [shown, folder]);
  const statuses = list
    .flatMap((s) => (s.kind === "blocks" ? s.blocks : []))
    .flatMap((b) => (b.kind === "status" ? [b.text] : []));
  // A page that opens with its own heading keeps it; the page's name then stays small, and is left
  // out where the heading says it already.
  const heading = list[0]?.kind === "markdown" ? /^\s{0,3}# +([^\n]*)/.exec(list[0].text) : null;
  const leadsWithHeading = heading !== null;
  const pageTitle = store.pages.value?.pages.find((p) => p.entry.path === path)?.title ?? stem(fileName(path));
  const nameLabel = heading?.[1]?.trim() !== pageTitle;
  const marking = shown !== null && shown.before !== null && shown.before !== shown.text;

  // Held outside the render as well, so keys pressed faster than it draws each count.
  const stepAt = useRef(-1);
  stepAt.current = at;

  // Collect the marked pieces once they are on screen (timeline blocks mark themselves later).
  useEffect(() => {
    const element = body.current;
    if (!element) return;
    let known: HTMLElement[] = [];
    const collect = () => {
      const found = markedPieces(element);
      if (sameElements(found, known)) return;
      known = found;
      setChanges(found);
      // A piece drawn again (the rest of a long page, a block marking itself) keeps the outline of
      // the change the person stepped to.
      found[stepAt.current]?.classList.add("current-change");
    };
    collect();
    const watcher = new MutationObserver(collect);
    watcher.observe(element, { subtree: true, attributes: true, attributeFilter: ["class"], childList: true });
    return () => watcher.disconnect();
  }, [shown, source]);

  const step = (by: number) => {
    // Read from the page, not the last render: a key pressed as the marks appear, before they are
    // counted, still steps.
    const marked = body.current ? markedPieces(body.current) : changes;
    if (marked.length === 0) return;
    if (!sameElements(marked, changes)) setChanges(marked);
    const next = (stepAt.current + by + marked.length) % marked.length;
    stepAt.current = next;
    setAt(next);
    for (const c of marked) c.classList.remove("current-change");
    const target = marked[next]!;
    target.classList.add("current-change");
    target.scrollIntoView({
      block: "center",
      behavior: matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth",
    });
  };

  // One listener for the page's life, calling the step of the last render: a listener put back
  // after every render can miss a key pressed while it draws.
  const latestStep = useRef(step);
  latestStep.current = step;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isTyping(e) || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === "n") latestStep.current(1);
      else if (e.key === "N" || e.key === "p") latestStep.current(-1);
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useMissingLinks(body, shown?.text);
  // Drawn once per text: stepping through changes and other state leave the blocks alone.
  const rendered = useMemo(() => {
    if (!shown) return null;
    const ctx = { folder, assetUrl: (p: string) => store.assetUrl(p) };
    return <Pieces pieces={marking ? comparePages(shown.before!, shown.text, ctx) : pagePieces(shown.text, ctx)} />;
  }, [shown]);

  if (error && !shown) return <div class="card error-card">{error}</div>;
  if (!shown) return <div class="loading" aria-busy="true" />;

  // Always drawn in a bar that shows, so the bar keeps its shape while the marks are counted.
  const stepper = source ? null : (
    <>
      <button class="small" disabled={changes.length === 0} onClick={() => step(-1)} title="Previous change (p)">
        Previous
      </button>
      <button class="small" disabled={changes.length === 0} onClick={() => step(1)} title="Next change (n)">
        Next {at >= 0 ? `(${at + 1} of ${changes.length})` : ""}
      </button>
    </>
  );
  const counted = `${changes.length} ${changes.length === 1 ? "change" : "changes"}`;

  return (
    <PageContext.Provider value={{ folder, seenTimelines: shown.seen?.timelines ?? {}, depth: 0 }}>
      <div class="page-layout">
        <article class="page" aria-label={pageTitle}>
          <header class={`page-header${leadsWithHeading ? " quiet" : ""}`}>
            {!leadsWithHeading ? (
              <h1 class="page-title">{pageTitle}</h1>
            ) : nameLabel ? (
              <span class="page-name-label">{pageTitle}</span>
            ) : null}
            {statuses.map((s, i) => (
              <StatusPill text={s} key={i} />
            ))}
          </header>
          {arrived ? (
            <div class="change-bar arrived-bar" role="status">
              <span>
                {arrived.review !== null ? "An agent changed this page." : "This page changed on disk."} What you are
                reading stays as it was.
              </span>
              <button class="small primary" onClick={showArrived}>
                Show the changes
              </button>
            </div>
          ) : null}
          {shown.review ? (
            <div class="change-bar review-bar" role="region" aria-label="Agent changes">
              <span>
                <strong>An agent changed this page</strong>
                <span class="muted"> · {marking ? counted : "back to its text from before"}</span>
              </span>
              {stepper}
              <button class="small link" onClick={() => setSource(!source)} aria-pressed={source}>
                {source ? "Show the page" : "Show the source"}
              </button>
              <ReviewActions path={path} onDone={() => void reload()} />
            </div>
          ) : changes.length > 0 ? (
            <div class="change-bar" role="status">
              <span>{counted} since you last looked</span>
              {stepper}
            </div>
          ) : null}
          {error ? <div class="card error-card">{error}</div> : null}
          {source && shown.before !== null ? (
            <TrackedChanges marks={wordMarks(shown.before, shown.text)} />
          ) : (
            <div class="page-body" ref={body} onClick={usePageLinks(store)} onErrorCapture={markMissing}>
              {rendered}
            </div>
          )}
        </article>
        <Minimap body={body} version={shown} />
      </div>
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
        <Pieces pieces={pagePieces(text.value, { folder, assetUrl: (p) => store.assetUrl(p) })} />
      </div>
    </PageContext.Provider>
  );
}
includeRenderer.render = (path: string) => <Included path={path} />;
