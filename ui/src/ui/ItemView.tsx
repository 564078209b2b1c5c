// The main area for one project item: a page, a file, a folder, or a timeline or recording.

import { useEffect, useState } from "preact/hooks";
import type { Entry, EntryKind } from "../native";
import { fileName, isMarkdown, mediaKind, parent } from "../page/paths";
import { useStore, type Store } from "../store";
import { byteSize } from "../util/time";
import { Media, useProjectData } from "./Blocks";
import { entryIcon, Icon } from "./icons";
import { DamagedNotice, useDamage } from "./Damaged";
import { PageView } from "./PageView";
import { ReviewPanel } from "./ReviewView";
import { TimelineView } from "../timeline/TimelineView";
import { RecordingView } from "../recording/RecordingView";

export function ItemView({ path, kind, scene }: { path: string; kind: EntryKind; scene?: string }) {
  if (kind === "timeline" || kind === "recording") return <PlayerPage path={path} kind={kind} scene={scene} />;
  if (kind === "folder") return <FolderView path={path} />;
  return <FileView path={path} />;
}

// Timelines and recordings open in their own players; opening one counts as seeing it. An agent's
// "scene" names a line of a recording.
function PlayerPage({
  path,
  kind,
  scene,
}: {
  path: string;
  kind: "timeline" | "recording";
  scene?: string | undefined;
}) {
  const store = useStore();
  useEffect(() => void seen(store, path), [path]);
  return kind === "timeline" ? <TimelineView path={path} scene={scene} /> : <RecordingView path={path} line={scene} />;
}

function FolderView({ path }: { path: string }) {
  const store = useStore();
  const listing = useProjectData(path, (s, p) => s.native.request("list", { path: p }));
  const entries = (listing?.value ?? []).filter((e) => store.visible(e));
  const notAProject = path === "" && store.pages.value?.setUp === false;
  const damage = useDamage(path);
  return (
    <section class="folder-view">
      <h1 class="page-title">{fileName(path) || store.current.value?.title || store.current.value?.name}</h1>
      {damage ? <DamagedNotice folder={path} damage={damage} /> : null}
      {notAProject ? (
        <div class="not-a-project">
          <p>
            <strong>Not a project yet.</strong> An agent writes its pages when you ask it to make a project of this
            folder; until then, here are its files.
          </p>
          <button class="small" onClick={() => void store.guard(store.native.fsReveal(""))}>
            Show in file manager
          </button>
        </div>
      ) : null}
      {listing?.error ? <div class="card error-card">{listing.error}</div> : null}
      <ul class="folder-grid">
        {entries.map((e) => (
          <li key={e.path}>
            <button class="folder-item" onClick={() => store.openItem(e.path, e.kind)}>
              {e.media === "image" || e.media === "video" ? (
                <Media path={e.path} alt="" kind={e.media} className="folder-thumb" />
              ) : (
                <Icon name={entryIcon(e)} />
              )}
              <span>{e.name}</span>
            </button>
          </li>
        ))}
      </ul>
      {listing?.value && entries.length === 0 ? <p class="muted">This folder is empty.</p> : null}
    </section>
  );
}

// Records that the person looked at a page, so its change mark goes; a path that is no page is
// refused by the native side, which is fine.
async function seen(store: Store, path: string): Promise<void> {
  await store.native.request("seePage", { path }).catch(() => null);
  void store.loadPages();
}

interface Loaded {
  text: string | null;
  baseline: string | null;
}

function FileView({ path }: { path: string }) {
  // A page shows its own review, marked on the rendered page.
  if (isMarkdown(path)) return <PageView path={path} />;
  return <OtherFile path={path} />;
}

function OtherFile({ path }: { path: string }) {
  const store = useStore();
  const entry: Pick<Entry, "media" | "name" | "size"> | undefined = store.findEntry(path);
  const media = entry?.media ?? mediaKind(path);
  const textual = media === "text";
  const [reread, setReread] = useState(0);
  const loaded = useProjectData<Loaded>(
    textual ? path : null,
    async (s, p) => {
      const [text, baseline] = await Promise.all([
        s.native.request("readText", { path: p }),
        s.native.request("readReview", { path: p }).catch(() => null),
      ]);
      return { text, baseline };
    },
    String(reread),
  );
  const header = (
    <header class="file-header">
      <h1 class="page-title">{fileName(path)}</h1>
      <span class="muted file-size">{entry?.size !== undefined ? byteSize(entry.size) : ""}</span>
      <span class="spacer" />
      <button class="small" onClick={() => void store.guard(store.native.fsReveal(path))}>
        Show in file manager
      </button>
    </header>
  );
  if (textual) {
    const value = loaded?.value;
    if (loaded?.error) return <div class="card error-card">{loaded.error}</div>;
    if (!value) return <div class="loading" aria-busy="true" />;
    return (
      <div class="file-view">
        {header}
        {value.baseline !== null && value.text !== null ? (
          <ReviewPanel
            path={path}
            baseline={value.baseline}
            current={value.text}
            onDone={() => setReread((n) => n + 1)}
          />
        ) : (
          <pre class="text-file">{value.text}</pre>
        )}
      </div>
    );
  }
  return (
    <div class="file-view">
      {header}
      {media === "image" ? (
        <button class="media-frame" onClick={() => (store.fullScreen.value = path)} aria-label="Show full screen">
          <Media path={path} alt={fileName(path)} />
        </button>
      ) : media === "video" ? (
        <VideoFile path={path} />
      ) : media === "audio" ? (
        <AudioFile path={path} />
      ) : (
        <div class="card">
          <p>This file does not show here. Open it from the file manager.</p>
        </div>
      )}
      <p class="muted path-line">{parent(path) || "Project folder"}</p>
    </div>
  );
}

function VideoFile({ path }: { path: string }) {
  const store = useStore();
  const url = store.assetUrl(path);
  return url ? <video class="media-frame" src={url} controls preload="metadata" /> : null;
}

function AudioFile({ path }: { path: string }) {
  const store = useStore();
  const url = store.assetUrl(path);
  return url ? <audio class="audio-player" src={url} controls preload="metadata" /> : null;
}
