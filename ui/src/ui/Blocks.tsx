// The component blocks of a page, each in a form that reads at a glance. Files a block names load
// through the asset scheme; a missing one shows as missing in place and the page stays whole.

import { createContext } from "preact";
import { useContext, useEffect, useState } from "preact/hooks";
import type { Entry, Timeline } from "../native";
import type { Block, Link, Picture } from "../page/blocks";
import { fileName, join, parent, stem } from "../page/paths";
import { useStore, type Store } from "../store";
import { duration } from "../util/time";
import { Icon } from "./icons";
import { Missing, useExists } from "./Missing";
import { DamagedTag, LoadFailure } from "./Damaged";
import { selectedOption, visualPart } from "../timeline/play";

export interface PageContextValue {
  folder: string;
  // Timelines as the person last saw them, by their metadata.json path.
  seenTimelines: Record<string, Timeline>;
  depth: number; // 0 for the page itself, 1 inside an include
}
export const PageContext = createContext<PageContextValue>({ folder: "", seenTimelines: {}, depth: 0 });

// Loads something for a project path again whenever that path changes on disk.
export function useProjectData<T>(path: string | null, load: (store: Store, path: string) => Promise<T>, extra = "") {
  const store = useStore();
  const version = path === null ? 0 : store.version(path);
  const [state, setState] = useState<{ key: string; value?: T; error?: string } | null>(null);
  const key = `${store.root.value}|${path}|${version}|${extra}`;
  useEffect(() => {
    if (path === null) return;
    let live = true;
    load(store, path).then(
      (value) => live && setState({ key, value }),
      (failure: Error) => live && setState({ key, error: failure.message }),
    );
    return () => {
      live = false;
    };
  }, [key]);
  // Until the new answer arrives the old one stays on screen: no flicker when an agent writes.
  return state;
}

// A file that its reader refused, shown in place of its page with the reader's own words.
export function Unreadable({ title, message, heading = 1 }: { title: string; message: string; heading?: 1 | 3 }) {
  const Heading = heading === 1 ? "h1" : "h3";
  return (
    <div class="card error-card unreadable-card" role="alert">
      <Heading class="unreadable-title">{title}</Heading>
      <p class="unreadable-message">{message}</p>
    </div>
  );
}

export function Media({
  path,
  alt,
  kind,
  className,
  eager,
}: {
  path: string;
  alt: string;
  kind?: "image" | "video";
  className?: string;
  eager?: boolean; // loads before it is scrolled to: a player's next picture
}) {
  const store = useStore();
  // The URL that failed, so a new version of the file is tried afresh, and a failure that
  // arrives before the first paint is not undone.
  const [failed, setFailed] = useState<string | null>(null);
  const url = store.assetUrl(path);
  if (url === null || failed === url) return <Missing path={path} className={className} />;
  const isVideo = kind === "video" || /\.(mp4|mov|m4v|mkv|webm)$/i.test(path);
  if (isVideo) {
    return (
      <video class={className} src={url} muted preload="metadata" onError={() => setFailed(url)} aria-label={alt} />
    );
  }
  return (
    <img class={className} src={url} alt={alt} loading={eager ? "eager" : "lazy"} onError={() => setFailed(url)} />
  );
}

function timelineMetadata(path: string): string {
  return path === "" ? "metadata.json" : `${path}/metadata.json`;
}

// The picture a scene shows: the chosen option of its visual part, as the play order has it.
export function scenePicture(timeline: Timeline, sceneIndex: number): string | null {
  const scene = timeline.scenes[sceneIndex];
  const part = scene && visualPart(scene);
  return (part && selectedOption(part)?.path) ?? null;
}

// Whether a timeline differs from how the person last saw it; a change of selection alone does not
// count, as in the page list's marks.
export function timelineChanged(seen: Timeline | undefined, now: Timeline | undefined): boolean {
  if (!seen || !now) return false;
  const unselected = (t: Timeline) =>
    JSON.stringify(t, (key, value: unknown) => (key === "selectedOptionId" ? undefined : value));
  return unselected(seen) !== unselected(now);
}

function useTimelineChanged(path: string, timeline: Timeline | undefined): boolean {
  const page = useContext(PageContext);
  return timelineChanged(page.seenTimelines[timelineMetadata(path)], timeline);
}

// The newest export of a timeline: "<name>.mp4" or "<name> N.mp4" in the Exports folder beside it.
export function newestExport(timelinePath: string, exports: Entry[]): string | null {
  const name = fileName(timelinePath);
  let best: { n: number; path: string } | null = null;
  for (const entry of exports) {
    if (entry.kind !== "file") continue;
    let n = -1;
    if (entry.name === `${name}.mp4`) n = 1;
    else {
      const m = entry.name.startsWith(`${name} `) ? /^ (\d+)\.mp4$/.exec(entry.name.slice(name.length)) : null;
      if (m) n = Number(m[1]);
    }
    if (n > 0 && (!best || n > best.n)) best = { n, path: entry.path };
  }
  return best?.path ?? null;
}

function exportsFolder(timelinePath: string): string {
  return join(parent(timelinePath), "Exports");
}

function VideoBlock({ path, repeat }: { path: string; repeat: boolean }) {
  const store = useStore();
  const timeline = useProjectData(path, (s, p) => s.native.request("loadTimeline", { path: p }));
  const exportsPath = exportsFolder(path);
  const exports = useProjectData(exportsPath, (s, p) =>
    s.native.request("list", { path: p }).catch(() => [] as Entry[]),
  );
  const changed = useTimelineChanged(path, timeline?.value);
  const video = exports?.value ? newestExport(path, exports.value) : null;
  const [failed, setFailed] = useState<string | null>(null);
  const url = video && failed !== video ? store.assetUrl(video) : null;
  const title = fileName(path) || "Timeline";
  const scenes = timeline?.value?.scenes.length ?? 0;
  const open = () => store.openItem(path, "timeline");
  return (
    <figure class={`block block-video${changed ? " changed" : ""}`}>
      {url ? (
        <video
          class="player"
          src={url}
          controls
          loop={repeat}
          preload="metadata"
          aria-label={`${title} export`}
          onError={() => setFailed(video)}
        />
      ) : timeline?.error ? (
        <LoadFailure path={path} what="Timeline" message={timeline.error} inBlock />
      ) : (
        <div class="player poster">
          {timeline?.value && scenePicture(timeline.value, 0) ? (
            <Media path={scenePicture(timeline.value, 0)!} alt="" className="poster-media" />
          ) : null}
          <div class="poster-text">
            {/* An empty timeline says only that: its name is in the caption below. */}
            {timeline?.value && scenes === 0 ? null : <strong>{title}</strong>}
            <span>
              {!timeline?.value
                ? "Loading…"
                : scenes === 0
                  ? "No scenes yet"
                  : `${scenes} ${scenes === 1 ? "scene" : "scenes"}${failed ? "" : ", not exported yet"}`}
            </span>
            {failed ? (
              <Missing path={failed} inline>
                the export is missing
              </Missing>
            ) : null}
          </div>
        </div>
      )}
      <figcaption>
        <span class="caption-title">{title}</span>
        {timeline?.error ? <DamagedTag folder={path} /> : null}
        {repeat ? <span class="tag">repeats</span> : null}
        <span class="spacer" />
        <button class="link" onClick={open}>
          Open timeline
        </button>
        <button class="link" onClick={() => void store.exportTimeline(path)} disabled={!timeline?.value}>
          Export
        </button>
      </figcaption>
    </figure>
  );
}

function ScenesBlock({ path }: { path: string }) {
  const store = useStore();
  const timeline = useProjectData(path, (s, p) => s.native.request("loadTimeline", { path: p }));
  const changed = useTimelineChanged(path, timeline?.value);
  if (timeline?.error)
    return (
      <section class="block block-scenes" aria-label={`Scenes of ${fileName(path)}`}>
        <LoadFailure path={path} what="Timeline" message={timeline.error} inBlock />
      </section>
    );
  const t = timeline?.value;
  return (
    <section class={`block block-scenes${changed ? " changed" : ""}`} aria-label={`Scenes of ${fileName(path)}`}>
      <div class="scene-strip">
        {t?.scenes.map((scene, i) => {
          const picture = scenePicture(t, i);
          return (
            <button class="scene-card" key={scene.id} onClick={() => store.openItem(path, "timeline", scene.id)}>
              <div class="scene-thumb">
                {picture ? <Media path={picture} alt="" /> : <span class="empty-thumb">No picture</span>}
              </div>
              <span class="scene-title">
                <span class="scene-number">{i + 1}</span> {scene.title ?? `Scene ${i + 1}`}
              </span>
              <span class="scene-length">{duration(scene.duration)}</span>
            </button>
          );
        })}
        {t && t.scenes.length === 0 ? <p class="muted">This timeline has no scenes yet.</p> : null}
      </div>
    </section>
  );
}

function NeedsYouBlock({ items }: { items: string[] }) {
  return (
    <aside class="block block-needs-you" role="note">
      <h3>Waiting for you</h3>
      {items.length ? (
        <ul>
          {items.map((item, i) => (
            <li key={i}>{item}</li>
          ))}
        </ul>
      ) : (
        <p class="muted">Nothing right now.</p>
      )}
    </aside>
  );
}

function GalleryBlock({ title, pictures }: { title: string; pictures: Picture[] }) {
  const store = useStore();
  return (
    <section class="block block-gallery">
      {title ? <h3>{title}</h3> : null}
      {pictures.length === 0 ? <p class="muted">No pictures yet</p> : null}
      <div class="gallery-grid">
        {pictures.map((p) => (
          <figure class={`gallery-item${p.chosen ? " chosen" : ""}`} key={p.path}>
            <button
              class="gallery-button"
              onClick={() => (store.fullScreen.value = p.path)}
              aria-label={`Show ${p.label || fileName(p.path)} full screen`}
            >
              <Media path={p.path} alt={p.label} />
              {p.chosen ? (
                <span class="chosen-badge">
                  <Icon name="check" /> Chosen
                </span>
              ) : null}
            </button>
            <figcaption>{p.label || fileName(p.path)}</figcaption>
          </figure>
        ))}
      </div>
    </section>
  );
}

function SpecBlock({ title, rows }: { title: string; rows: { label: string; value: string }[] }) {
  return (
    <section class="block block-spec">
      {title ? <h3>{title}</h3> : null}
      <dl>
        {rows.map((r, i) => (
          <div class="spec-row" key={i}>
            <dt>{r.label}</dt>
            <dd>{r.value || <span class="muted">—</span>}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function IncludeBlock({ path }: { path: string }) {
  const store = useStore();
  const page = useContext(PageContext);
  const title = stem(fileName(path));
  return (
    <section class="block block-include">
      <header>
        <Icon name="page" />
        <strong>{title}</strong>
        <span class="spacer" />
        <button class="link" onClick={() => void store.openPath(path)}>
          Open
        </button>
      </header>
      {page.depth === 0 ? <IncludedPage path={path} /> : <p class="muted">{path}</p>}
    </section>
  );
}

// Filled in by PageView to avoid a module cycle: the included page renders like a page.
export const includeRenderer: { render: (path: string) => preact.JSX.Element | null } = { render: () => null };
function IncludedPage({ path }: { path: string }) {
  return includeRenderer.render(path);
}

function UploadBlock({ block }: { block: Extract<Block, { kind: "upload" }> }) {
  const store = useStore();
  const state = block.state.toLowerCase();
  const tone =
    /live|public|published|uploaded|done/.test(state) && !/not/.test(state)
      ? "good"
      : /fail|error|reject/.test(state)
        ? "bad"
        : /progress|upload|process|pending|queued/.test(state) && !/not/.test(state)
          ? "busy"
          : "idle";
  return (
    <section class="block block-upload">
      {block.thumbnail ? <Media path={block.thumbnail} alt="" className="upload-thumb" /> : null}
      <div class="upload-body">
        <span class={`badge badge-${tone}`}>{block.state}</span>
        {block.titles.map((t, i) => (
          <p class={i === 0 ? "upload-title" : "upload-subtitle"} key={i}>
            {t}
          </p>
        ))}
        {block.link ? (
          <button class="link" onClick={() => void store.guard(store.native.openLink(block.link!))}>
            <Icon name="web" /> {block.link}
          </button>
        ) : null}
      </div>
    </section>
  );
}

function LinksBlock({ block }: { block: Extract<Block, { kind: "links" }> }) {
  return (
    <nav class="block block-links" aria-label={block.title || "Links"}>
      {block.title ? <h3>{block.title}</h3> : null}
      <ul>
        {block.links.map((l, i) => (
          <li key={i}>{l.inProject ? <ProjectLink link={l} /> : <WebLink link={l} />}</li>
        ))}
      </ul>
    </nav>
  );
}

function WebLink({ link }: { link: Link }) {
  const store = useStore();
  return (
    <button
      class="link-row on-web"
      onClick={() => void store.guard(store.native.openLink(link.target))}
      title={link.target}
    >
      <Icon name="web" />
      <span class="link-label">{link.label || link.target}</span>
      <span class="link-target">{hostOf(link.target)}</span>
    </button>
  );
}

// A link to a project file that is not there says so, and opening it says why.
function ProjectLink({ link }: { link: Link }) {
  const store = useStore();
  const gone = useExists(link.target === "" ? null : link.target) === false;
  return (
    <button
      class={`link-row in-project${gone ? " missing-target" : ""}`}
      onClick={() => void store.openPath(link.target)}
      title={gone ? `${link.target} is missing` : link.target}
      data-missing={gone ? link.target : undefined}
    >
      <Icon name={gone ? "missing" : "page"} />
      <span class="link-label">{link.label || link.target}</span>
      <span class="link-target">{link.target}</span>
    </button>
  );
}

function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

// Status blocks are drawn as pills by the page header; elsewhere they read as a line.
export function BlockView({ block }: { block: Block }) {
  switch (block.kind) {
    case "video":
      return <VideoBlock path={block.path} repeat={block.repeat} />;
    case "scenes":
      return <ScenesBlock path={block.path} />;
    case "status":
      return null;
    case "needs-you":
      return <NeedsYouBlock items={block.items} />;
    case "gallery":
      return <GalleryBlock title={block.title} pictures={block.pictures} />;
    case "spec":
      return <SpecBlock title={block.title} rows={block.rows} />;
    case "include":
      return <IncludeBlock path={block.path} />;
    case "upload":
      return <UploadBlock block={block} />;
    case "links":
      return <LinksBlock block={block} />;
    case "text":
      return <p class="block block-text">{block.text}</p>;
  }
}

export function StatusPill({ text }: { text: string }) {
  return <span class="status-pill">{text}</span>;
}
