// A timeline page: a stage that plays the chosen options scene by scene, a scrubber divided into
// scenes, the scenes with each part's options to choose from, undo and redo, and export.

import { useComputed, useSignalEffect } from "@preact/signals";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { HistoryDepth, MediaOption, Scene, Timeline, TimelineOp, TimelinePart } from "../native";
import { fileName, mediaKind } from "../page/paths";
import { useStore, type Store } from "../store";
import { Media, useProjectData } from "../ui/Blocks";
import { LoadFailure } from "../ui/Damaged";
import { Icon } from "../ui/icons";
import { isTyping } from "../ui/PageView";
import { duration } from "../util/time";
import { play, playedFiles, playingDuration, selectedOption, shots, starts } from "./play";
import { Player, shotAt, type Placed } from "./player";
import { soundPeaks } from "./soundPeaks";
import { Waveform } from "../ui/Waveform";
import { existing, Missing, useExists } from "../ui/Missing";

export function TimelineView({ path, scene }: { path: string; scene?: string | undefined }) {
  const store = useStore();
  const loaded = useProjectData(path, (s, p) => s.native.request("loadTimeline", { path: p }));
  const [timeline, setTimeline] = useState<Timeline | null>(null);
  const [edits, setEdits] = useState(0);
  useEffect(() => {
    if (loaded?.value) setTimeline(loaded.value);
  }, [loaded]);
  const history = useProjectData(path, (s, p) => s.native.request("timelineHistory", { path: p }), String(edits));

  // An edit's answer is the new timeline; the file's change report that follows brings the same.
  const answered = (next: Timeline) => {
    setTimeline(next);
    setEdits((n) => n + 1);
  };
  const edit = async (op: TimelineOp) => {
    const done = await store.guard(store.native.request("editTimeline", { path, op }));
    if (done) answered(done.timeline);
  };
  const step = async (undo: boolean) => {
    const next = await store.guard(store.native.request(undo ? "undoTimeline" : "redoTimeline", { path }));
    if (next) answered(next);
  };

  if (loaded?.error && !timeline) {
    return <LoadFailure path={path} what="Timeline" message={loaded.error} />;
  }
  if (!timeline) return <div class="loading" aria-busy="true" />;
  return (
    <TimelinePage
      path={path}
      scene={scene}
      timeline={timeline}
      history={history?.value ?? { undo: 0, redo: 0 }}
      onEdit={edit}
      onStep={step}
    />
  );
}

interface PageProps {
  path: string;
  scene: string | undefined;
  timeline: Timeline;
  history: HistoryDepth;
  onEdit: (op: TimelineOp) => Promise<void>;
  onStep: (undo: boolean) => Promise<void>;
}

function TimelinePage({ path, scene, timeline, history, onEdit, onStep }: PageProps) {
  const store = useStore();
  const scenes = timeline.scenes;
  const player = useMemo(() => new Player((p) => store.assetUrl(p)), []);
  useEffect(() => () => player.dispose(), []);
  const order = useMemo(() => {
    const clips = play(scenes);
    const placed = starts(scenes);
    const playing = scenes.map((_, i) => i).filter((i) => playingDuration(scenes[i]!) > 0);
    const track: Placed[] = shots(scenes).map((shot, n) => ({ shot, scene: playing[n]! }));
    return { clips, starts: placed.starts, total: placed.total, track };
  }, [scenes]);
  // Before the first paint, so a press of Play never finds the player empty.
  useLayoutEffect(() => player.load(order.clips, order.total), [order]);

  // The scene on screen changes only at scene boundaries, so the page redraws only then.
  const current = useComputed(() => {
    const n = shotAt(order.track, player.time.value);
    return n < 0 ? -1 : n;
  });

  // Opened at a scene (from a page or an agent): start there.
  useEffect(() => {
    if (scene === undefined) return;
    const i = scenes.findIndex((s) => s.id === scene);
    if (i < 0) return;
    player.seek(order.starts[i]!);
    showAtTop(document.getElementById(`scene-row-${i}`));
  }, [scene]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isTyping(e) || e.altKey || store.fullScreen.value) return;
      const mod = e.ctrlKey || e.metaKey;
      const key = e.key.toLowerCase();
      if (mod && key === "z") void onStep(!e.shiftKey);
      else if (mod && key === "y") void onStep(false);
      else if (!mod && e.key === " " && !(e.target instanceof HTMLButtonElement)) player.toggle();
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onStep]);

  const shotIndex = current.value;
  const sceneIndex = order.track[shotIndex]?.scene ?? -1;
  const shown = scenes[sceneIndex];
  const seekScene = (i: number) => player.seek(order.starts[i] ?? 0);
  const title = fileName(path) || store.current.value?.title || "Timeline";

  return (
    <section class="timeline-view" aria-label={`Timeline ${title}`}>
      <header class="timeline-header">
        <h1 class="page-title">{title}</h1>
        <span class="muted">
          {scenes.length} {scenes.length === 1 ? "scene" : "scenes"}, {duration(order.total)}
        </span>
        <span class="spacer" />
        <div class="history" role="group" aria-label="History">
          <button
            class="small"
            disabled={history.undo === 0}
            onClick={() => void onStep(true)}
            aria-label={`Undo (Ctrl+Z), ${history.undo} ${history.undo === 1 ? "step" : "steps"}`}
          >
            Undo <span class="count">{history.undo}</span>
          </button>
          <button
            class="small"
            disabled={history.redo === 0}
            onClick={() => void onStep(false)}
            aria-label={`Redo (Ctrl+Shift+Z), ${history.redo} ${history.redo === 1 ? "step" : "steps"}`}
          >
            Redo <span class="count">{history.redo}</span>
          </button>
        </div>
        <ExportControl path={path} empty={order.total <= 0} />
      </header>
      <ExportFailure path={path} scenes={scenes} />

      <div class="player-area">
        <div class="stage-column">
          <Stage player={player} track={order.track} index={shotIndex} />
          <Transport player={player} order={order} scenes={scenes} sceneIndex={sceneIndex} onScene={seekScene} />
        </div>
        <aside class="now-showing" aria-live="polite">
          {shown ? (
            <>
              <p class="muted">
                Scene {sceneIndex + 1} of {scenes.length}
              </p>
              <h2>{shown.title ?? `Scene ${sceneIndex + 1}`}</h2>
              {shown.script ? <p class="script">{shown.script}</p> : null}
              {shown.notes ? <p class="muted notes">{shown.notes}</p> : null}
            </>
          ) : (
            <p class="muted">
              {scenes.length ? "No scene lasts longer than nothing." : "This timeline has no scenes yet."}
            </p>
          )}
        </aside>
      </div>

      <ol class="scene-rows">
        {scenes.map((s, i) => (
          <SceneRow
            key={s.id + i}
            scene={s}
            index={i}
            start={order.starts[i]!}
            current={i === sceneIndex}
            missing={player.missing.value}
            onSeek={() => seekScene(i)}
            onChoose={(part, option) => void onEdit({ op: "selectOption", partId: part.id, optionId: option.id })}
          />
        ))}
      </ol>
    </section>
  );
}

// Brings a scene's row to the top of the scenes: just under the stage where the stage stays in
// view, else to the top of the page.
function showAtTop(row: HTMLElement | null): void {
  if (!row) return;
  const stage = row.closest(".timeline-view")?.querySelector<HTMLElement>(".player-area");
  const sticky = stage && getComputedStyle(stage).position === "sticky";
  row.style.scrollMarginTop = sticky ? `${stage.getBoundingClientRect().height + 4}px` : "";
  row.scrollIntoView?.({ block: "start" });
}

// The stage keeps the shots around the current one drawn and loaded, so the next picture is on
// screen the frame its scene begins.
function Stage({ player, track, index }: { player: Player; track: Placed[]; index: number }) {
  const near = track.map((p, n) => ({ ...p, n })).filter((p) => p.n >= index - 1 && p.n <= index + 2);
  return (
    <div class="stage" onClick={() => player.toggle()} role="img" aria-label="Stage">
      {near.map(({ shot, n }) => {
        const on = n === index;
        if (shot.kind === "blank") return on ? <div class="stage-layer stage-blank" key={`b${n}`} /> : null;
        if (shot.kind === "picture")
          return (
            <div class={`stage-layer${on ? " on" : ""}`} key={`p${n}|${shot.path}`}>
              <Media path={shot.path} alt="" eager />
            </div>
          );
        return (
          <StageVideo
            key={`v${n}|${shot.path}`}
            player={player}
            on={on}
            path={shot.path}
            start={shot.start}
            trim={shot.trimStart}
          />
        );
      })}
      {track.length > 0 ? <PlayBadge player={player} /> : null}
    </div>
  );
}

function StageVideo(props: { player: Player; on: boolean; path: string; start: number; trim: number }) {
  const { player, on, path, start, trim } = props;
  const store = useStore();
  const ref = useRef<HTMLVideoElement>(null);
  const url = store.assetUrl(path);
  const missing = player.missing.value.has(path);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (on) {
      player.setVideo(el, start, trim, path);
      return () => player.setVideo(null);
    }
    el.pause();
    if (el.readyState > 0) el.currentTime = trim;
  }, [on, start, trim, url]);
  if (missing || url === null)
    return (
      <div class={`stage-layer${on ? " on" : ""}`}>
        <Missing path={path} />
      </div>
    );
  return (
    <div class={`stage-layer${on ? " on" : ""}`}>
      <video
        ref={ref}
        src={url}
        preload="auto"
        playsInline
        onLoadedMetadata={(e) => !on && ((e.currentTarget as HTMLVideoElement).currentTime = trim)}
        onError={() => player.fail(path)}
      />
    </div>
  );
}

// Over the stage: the play sign while paused, or a sound that waits for the person's click (the
// engine starts it inside their gesture, wherever it lands; this click must not pause the stage).
function PlayBadge({ player }: { player: Player }) {
  if (player.waiting.value)
    return (
      <button class="waiting-for-click" onClick={(e) => e.stopPropagation()}>
        <Icon name="audio" /> Click to start the sound
      </button>
    );
  return player.playing.value ? null : (
    <span class="play-badge" aria-hidden="true">
      <Icon name="play" />
    </span>
  );
}

function clock(seconds: number): string {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

interface Order {
  starts: number[];
  total: number;
  track: Placed[];
}

function Transport(props: {
  player: Player;
  order: Order;
  scenes: Scene[];
  sceneIndex: number;
  onScene: (i: number) => void;
}) {
  const { player, order, scenes, sceneIndex, onScene } = props;
  const bar = useRef<HTMLDivElement>(null);
  const fill = useRef<HTMLDivElement>(null);
  const readout = useRef<HTMLSpanElement>(null);
  const total = order.total;
  // The moving parts follow the clock without redrawing the page: sixty times a second is for
  // the fill and the time alone.
  useSignalEffect(() => {
    const t = player.time.value;
    const fraction = total > 0 ? t / total : 0;
    if (fill.current) fill.current.style.width = `${fraction * 100}%`;
    // The text node the page drew, changed in place: a redraw of the bar would otherwise put back
    // the nodes it remembers beside a replaced one, and show a stale time.
    const text = readout.current?.firstChild;
    if (text?.nodeType === Node.TEXT_NODE) (text as Text).data = `${clock(t)} / ${clock(total)}`;
    bar.current?.setAttribute("aria-valuenow", t.toFixed(1));
  });
  const seekAt = (e: PointerEvent) => {
    const box = bar.current!.getBoundingClientRect();
    if (box.width > 0) player.seek(((e.clientX - box.left) / box.width) * total);
  };
  const playingScenes = order.track.map((p) => p.scene);
  const stepScene = (by: number) => {
    const at = playingScenes.indexOf(sceneIndex);
    const next = playingScenes[Math.min(playingScenes.length - 1, Math.max(0, at + by))];
    if (next !== undefined) onScene(next);
  };
  const onKey = (e: KeyboardEvent) => {
    const t = player.time.value;
    const by = e.shiftKey ? 5 : 1;
    if (e.key === "ArrowRight" || e.key === "ArrowUp") player.seek(t + by);
    else if (e.key === "ArrowLeft" || e.key === "ArrowDown") player.seek(t - by);
    else if (e.key === "Home") player.seek(0);
    else if (e.key === "End") player.seek(total);
    else if (e.key === "PageDown") stepScene(1);
    else if (e.key === "PageUp") stepScene(-1);
    else return;
    e.preventDefault();
  };
  const shown = scenes[sceneIndex];
  return (
    <div class="transport">
      <button class="icon-button" onClick={() => stepScene(-1)} aria-label="Previous scene (Page Up)">
        <Icon name="previous" />
      </button>
      <button
        class="play-button"
        onClick={() => player.toggle()}
        aria-label={player.playing.value ? "Pause (Space)" : "Play (Space)"}
        disabled={total <= 0}
      >
        <Icon name={player.playing.value ? "pause" : "play"} />
      </button>
      <button class="icon-button" onClick={() => stepScene(1)} aria-label="Next scene (Page Down)">
        <Icon name="next" />
      </button>
      <div
        class="scrubber"
        ref={bar}
        role="slider"
        tabIndex={0}
        aria-label="Position"
        aria-valuemin={0}
        aria-valuemax={Number(total.toFixed(1))}
        aria-valuetext={shown ? `scene ${sceneIndex + 1}: ${shown.title ?? ""}` : undefined}
        onKeyDown={onKey}
        onPointerDown={(e) => {
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          seekAt(e);
        }}
        onPointerMove={(e) => e.buttons === 1 && seekAt(e)}
      >
        <div class="scrubber-scenes">
          {order.track.map(({ scene: i, shot }) => (
            <span
              key={i}
              class={`scrubber-scene${i === sceneIndex ? " current" : ""}`}
              style={{ flexGrow: shot.duration }}
              title={scenes[i]?.title ?? `Scene ${i + 1}`}
            />
          ))}
        </div>
        <div class="scrubber-fill" ref={fill} />
      </div>
      <span class="time muted" ref={readout}>{`${clock(player.time.peek())} / ${clock(total)}`}</span>
    </div>
  );
}

function SceneRow(props: {
  scene: Scene;
  index: number;
  start: number;
  current: boolean;
  missing: ReadonlySet<string>;
  onSeek: () => void;
  onChoose: (part: TimelinePart, option: MediaOption) => void;
}) {
  const { scene, index, start, current, missing, onSeek, onChoose } = props;
  return (
    <li class={`scene-row${current ? " current" : ""}`} id={`scene-row-${index}`} aria-current={current || undefined}>
      <button class="scene-head" onClick={onSeek} aria-label={`Play from scene ${index + 1}`}>
        <span class="scene-number">{index + 1}</span>
        <span class="scene-title">{scene.title ?? `Scene ${index + 1}`}</span>
        <span class="muted">
          {clock(start)} · {duration(playingDuration(scene))}
        </span>
      </button>
      {scene.script ? <p class="script">{scene.script}</p> : null}
      {scene.notes ? <p class="muted notes">{scene.notes}</p> : null}
      <div class="parts">
        {scene.parts.map((part) => (
          <div class="part" key={part.id} role="group" aria-label={part.name}>
            <h3 class="part-name">
              {part.name}
              {part.trimStart ? <span class="muted"> from {duration(part.trimStart)}</span> : null}
            </h3>
            {part.continues ? (
              <p class="muted continues">Continues from the scene before</p>
            ) : part.options.length === 0 ? (
              <p class="muted">No options yet</p>
            ) : (
              <div class="options" onKeyDown={stepFocus}>
                {part.options.map((option, n) => {
                  const chosen = selectedOption(part)?.id === option.id;
                  // One stop per part for Tab: the chosen option, or the first.
                  const stop = chosen || (n === 0 && !selectedOption(part));
                  return (
                    <OptionTile
                      key={option.id}
                      option={option}
                      chosen={chosen}
                      tabStop={stop}
                      missing={missing.has(option.path)}
                      onChoose={() => onChoose(part, option)}
                    />
                  );
                })}
              </div>
            )}
          </div>
        ))}
      </div>
    </li>
  );
}

// Arrow keys move between a part's options, Home and End to its first and last; Enter or Space
// on one chooses it, as a click does.
const STEPS: Record<string, (at: number, count: number) => number> = {
  ArrowRight: (at, count) => Math.min(count - 1, at + 1),
  ArrowDown: (at, count) => Math.min(count - 1, at + 1),
  ArrowLeft: (at) => Math.max(0, at - 1),
  ArrowUp: (at) => Math.max(0, at - 1),
  Home: () => 0,
  End: (_, count) => count - 1,
};

function stepFocus(e: KeyboardEvent): void {
  const step = STEPS[e.key];
  if (!step || e.altKey || e.ctrlKey || e.metaKey) return;
  const options = [...(e.currentTarget as HTMLElement).querySelectorAll<HTMLElement>(".option")];
  const at = options.indexOf(e.target as HTMLElement);
  if (at < 0) return;
  e.preventDefault();
  options[step(at, options.length)]?.focus();
}

function OptionTile(props: {
  option: MediaOption;
  chosen: boolean;
  tabStop: boolean;
  missing: boolean;
  onChoose: () => void;
}) {
  const { option, chosen, tabStop, missing, onChoose } = props;
  const kind = mediaKind(option.path);
  const label = option.label ?? fileName(option.path);
  const about = [
    label,
    option.prompt && `Prompt: ${option.prompt}`,
    option.model && `Model: ${option.model}`,
    option.path,
  ]
    .filter(Boolean)
    .join("\n");
  return (
    <button
      class={`option${chosen ? " chosen" : ""}`}
      aria-pressed={chosen}
      title={about}
      tabIndex={tabStop ? 0 : -1}
      onClick={onChoose}
      data-option={option.id}
    >
      {kind === "image" || kind === "video" ? (
        <Media path={option.path} alt="" className="option-thumb" />
      ) : (
        <SoundThumb path={option.path} kind={kind} missing={missing} />
      )}
      <span class="option-label">{label}</span>
      <span class="option-about">
        {option.prompt ? <span>{option.prompt}</span> : null}
        {option.model ? <span class="muted">{option.model}</span> : null}
      </span>
      {chosen ? (
        <span class="chosen-mark" aria-hidden="true">
          <Icon name="check" />
        </span>
      ) : null}
    </button>
  );
}

// A sound's level bars once it is in view and decoded; its icon until then, or for good when it
// cannot be decoded.
function SoundThumb({ path, kind, missing }: { path: string; kind: string; missing: boolean }) {
  const store = useStore();
  const url = store.assetUrl(path);
  const ref = useRef<HTMLSpanElement>(null);
  const [bars, setBars] = useState<number[] | null>(null);
  const exists = useExists(path);
  const gone = missing || exists === false;
  useEffect(() => {
    const el = ref.current;
    if (!el || !url || missing || kind !== "audio" || typeof IntersectionObserver === "undefined") return;
    let live = true;
    const seen = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      seen.disconnect();
      void soundPeaks(url).then((p) => live && setBars(p));
    });
    seen.observe(el);
    return () => {
      live = false;
      seen.disconnect();
    };
  }, [url, missing]);
  return (
    <span class="option-thumb option-sound" ref={ref}>
      {gone ? (
        <Missing path={path} />
      ) : bars ? (
        <Waveform peaks={bars} />
      ) : (
        <Icon name={kind === "audio" ? "audio" : "other"} />
      )}
    </span>
  );
}

// One button; a progress bar while the export runs; then the video to play or reveal, or the
// failure's text as it came. A timeline with no scene of any length has nothing to export, and
// says so before it is pressed.
function ExportControl({ path, empty }: { path: string; empty: boolean }) {
  const store = useStore();
  const task = [...store.tasks.value].reverse().find((t) => t.source === path);
  const running = task?.state === "running";
  return (
    <div class="export-control">
      <button
        class="small primary"
        disabled={running || empty}
        title={empty ? "Nothing to export yet: no scene has a length" : undefined}
        onClick={() => void store.exportTimeline(path)}
      >
        Export
      </button>
      {running ? (
        <progress max={1} value={task.fraction ?? undefined} aria-label="Export progress" />
      ) : task?.state === "done" && task.result ? (
        <ExportDone store={store} video={task.result} />
      ) : null}
    </div>
  );
}

interface MissingFile {
  path: string;
  scenes: number[];
}

// The files of a timeline that are not there, each with the scenes that play it.
async function missingFiles(store: Store, scenes: Scene[]): Promise<MissingFile[]> {
  const played = playedFiles(scenes);
  const there = await existing(store, played.keys());
  return [...played].filter(([path]) => !there.has(path)).map(([path, at]) => ({ path, scenes: at }));
}

// Below the header, so the toolbar stays put: an export's failure as it came, and when files are
// missing, every one of them with its scenes (the export names only the first it meets).
function ExportFailure({ path, scenes }: { path: string; scenes: Scene[] }) {
  const store = useStore();
  const task = [...store.tasks.value].reverse().find((t) => t.source === path);
  const failed = task?.state === "failed" ? task : null;
  const [missing, setMissing] = useState<MissingFile[]>([]);
  useEffect(() => {
    setMissing([]);
    if (!failed) return;
    let live = true;
    void missingFiles(store, scenes).then((found) => live && setMissing(found));
    return () => {
      live = false;
    };
  }, [failed?.id]);
  if (!failed) return null;
  const sceneName = (i: number) => `scene ${i + 1}${scenes[i]?.title ? ` “${scenes[i]!.title}”` : ""}`;
  return (
    <div class="export-failure-panel" role="alert">
      <p class="export-failure">{failed.message}</p>
      {missing.length ? (
        <>
          <p class="export-missing-head">
            {missing.length === 1 ? "This file is missing:" : `These ${missing.length} files are missing:`}
          </p>
          <ul class="export-missing">
            {missing.map((m) => (
              <li key={m.path}>
                <code>{m.path}</code>, in {m.scenes.map(sceneName).join(", ")}
              </li>
            ))}
          </ul>
        </>
      ) : null}
      <button class="small" onClick={() => store.dismissTask(failed.id)}>
        Dismiss
      </button>
    </div>
  );
}

function ExportDone({ store, video }: { store: Store; video: string }) {
  return (
    <>
      <button class="small" onClick={() => (store.fullScreen.value = video)}>
        Play the export
      </button>
      <button class="small" onClick={() => void store.guard(store.native.fsReveal(video))}>
        Show in file manager
      </button>
    </>
  );
}
