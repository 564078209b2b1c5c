// A recording page: the script line by line as the person reads it (direction, then the words
// with their stresses and pauses), the microphone's level from the moment the page shows, a record
// button for each line, and the takes under their line with their length, playback and keep or drop.

import type { Signal } from "@preact/signals";
import { useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { Line, Recording, Take } from "../native";
import { fileName, join } from "../page/paths";
import { useStore, type Store } from "../store";
import { useProjectData } from "../ui/Blocks";
import { LoadFailure } from "../ui/Damaged";
import { Icon } from "../ui/icons";
import { Missing, useExists } from "../ui/Missing";
import { Waveform } from "../ui/Waveform";
import { duration } from "../util/time";
import { LiveMicrophone, type RecordedTake } from "./live";
import { MicrophoneContext } from "./microphone";
import { scriptMarks } from "./script";
import { encodeTake } from "./wav";

export function RecordingView({ path, line }: { path: string; line?: string | undefined }) {
  const store = useStore();
  const loaded = useProjectData(path, (s, p) => s.native.request("loadRecording", { path: p }));
  const [recording, setRecording] = useState<Recording | null>(null);
  useEffect(() => {
    if (loaded?.value) setRecording(loaded.value);
  }, [loaded]);
  useEffect(() => {
    if (line) document.getElementById(`line-${line}`)?.scrollIntoView?.({ block: "start" });
  }, [line, recording !== null]);
  const microphone = useContext(MicrophoneContext);
  const live = useMemo(() => new LiveMicrophone(microphone), [microphone]);
  const shown = useRef(path);
  shown.current = path;
  // A take goes to the recording it was recorded for, even when another one shows by now.
  const save = async (take: RecordedTake | null) => {
    if (!take) return;
    const saved = await saveTake(store, take);
    if (saved && take.line.recording === shown.current) setRecording(saved);
  };
  // The microphone is open while the page shows and the window is not hidden; a take being
  // recorded when either ends is stored with what it has.
  useEffect(() => {
    const release = async () => {
      const take = await live.stop();
      live.close();
      await save(take);
    };
    const follow = () => void (document.visibilityState === "hidden" ? release() : live.open());
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      document.removeEventListener("visibilitychange", follow);
      void release();
    };
  }, [live]);
  // Another recording shown in its place ends a take of this one.
  useEffect(() => () => void live.stop().then(save), [path]);

  if (loaded?.error && !recording) {
    return <LoadFailure path={path} what="Recording" message={loaded.error} />;
  }
  if (!recording) return <div class="loading" aria-busy="true" />;
  const keep = async (take: Take, kept: boolean) => {
    const done = await store.guard(
      store.native.request("editRecording", { path, op: { op: "keepTake", takeId: take.id, kept } }),
    );
    if (done) setRecording(done.recording);
  };
  const takes = recording.lines.reduce((n, l) => n + l.takes.length, 0);
  const mic = live.state.value;
  return (
    <section class="recording-view" aria-label={`Recording ${fileName(path)}`}>
      <header class="timeline-header recording-header">
        <h1 class="page-title">{fileName(path) || store.current.value?.title || "Recording"}</h1>
        <span class="muted">
          {recording.lines.length} {recording.lines.length === 1 ? "line" : "lines"}, {takes}{" "}
          {takes === 1 ? "take" : "takes"}
        </span>
        <span class="spacer" />
        <span class="mic-state">
          <Icon name="recording" />
          {mic.kind === "open" ? (
            <>
              <Meter level={live.level} /> <span class="muted">Nothing is kept until you press Record</span>
            </>
          ) : mic.kind === "refused" ? (
            <span class="error-text">No microphone</span>
          ) : (
            <span class="muted">{mic.kind === "opening" ? "Asking for the microphone…" : "Microphone off"}</span>
          )}
        </span>
      </header>
      {mic.kind === "refused" ? (
        <div class="card error-card mic-refused" role="alert">
          <p>{mic.message}</p>
          <button class="small" onClick={() => void live.open()}>
            Try the microphone again
          </button>
        </div>
      ) : null}
      {recording.lines.length === 0 ? <p class="muted">The script has no lines yet.</p> : null}
      <ol class="script-lines">
        {recording.lines.map((l, i) => (
          <LineRow
            key={l.id}
            path={path}
            line={l}
            index={i}
            highlighted={l.id === line}
            live={live}
            onStop={() => void live.stop().then(save)}
            onKeep={keep}
          />
        ))}
      </ol>
    </section>
  );
}

// Stores a recorded take; nothing is sent for a take without sound. Answers the recording as it
// now is, or null.
async function saveTake(store: Store, take: RecordedTake): Promise<Recording | null> {
  if (take.samples.length === 0) {
    store.notice.value = "Nothing was recorded: the microphone sent no sound.";
    return null;
  }
  const encoded = encodeTake(take.samples, take.rate);
  const saved = await store.guard(
    store.native.request("addTake", {
      path: take.line.recording,
      lineId: take.line.lineId,
      audio: encoded.audio,
      duration: encoded.duration,
      recordedAt: new Date().toISOString(),
      text: take.line.text,
      peaks: encoded.peaks,
    }),
  );
  return saved?.recording ?? null;
}

function Meter({ level }: { level: Signal<number> }) {
  const percent = Math.min(100, Math.round(Math.sqrt(level.value) * 100));
  return (
    <span
      class="level"
      role="meter"
      aria-label="Microphone level"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
    >
      <span style={{ width: `${percent}%` }} />
    </span>
  );
}

function Elapsed({ seconds }: { seconds: Signal<number> }) {
  return <span class="elapsed">{clock(seconds.value)}</span>;
}

// The words as a script: stressed words marked, pauses drawn as one or two strokes.
export function ScriptText({ text }: { text: string }) {
  return (
    <p class="line-text">
      {scriptMarks(text).map((mark, i) =>
        mark.kind === "words" ? (
          mark.text
        ) : mark.kind === "stress" ? (
          <strong class="stress" key={i}>
            {mark.text}
          </strong>
        ) : (
          <span
            key={i}
            class={`pause${mark.long ? " long" : ""}`}
            role="img"
            aria-label={mark.long ? "long pause" : "pause"}
            title={mark.long ? "A longer pause" : "A short pause"}
          />
        ),
      )}
    </p>
  );
}

function LineRow(props: {
  path: string;
  line: Line;
  index: number;
  highlighted: boolean;
  live: LiveMicrophone;
  onStop: () => void;
  onKeep: (take: Take, kept: boolean) => Promise<void>;
}) {
  const { path, line, index, highlighted, live, onStop, onKeep } = props;
  const taking = live.line.value;
  const recordingHere = taking?.recording === path && taking.lineId === line.id;
  const busy = taking !== null && !recordingHere;
  return (
    <li class={`script-line${highlighted ? " highlighted" : ""}${recordingHere ? " live" : ""}`} id={`line-${line.id}`}>
      <div class="line-head">
        <span class="scene-number">{index + 1}</span>
        <div class="line-words">
          {line.title ? <h2 class="line-title">{line.title}</h2> : null}
          {line.direction ? <p class="direction">{line.direction}</p> : null}
          <ScriptText text={line.text} />
        </div>
        {recordingHere ? (
          <div class="recorder" role="status" aria-label="Recording">
            <Meter level={live.level} />
            <Elapsed seconds={live.seconds} />
            <button class="record stop" onClick={onStop} aria-label="Stop recording">
              <span class="stop-square" /> Stop
            </button>
          </div>
        ) : (
          <button
            class="record"
            disabled={busy || live.state.value.kind === "opening"}
            onClick={() => void live.record({ recording: path, lineId: line.id, text: line.text })}
            aria-label={`Record line ${index + 1}`}
          >
            <span class="record-dot" /> Record
          </button>
        )}
      </div>
      {line.takes.length ? (
        <ul class="takes">
          {line.takes.map((t, n) => (
            <TakeRow key={t.id} folder={path} take={t} number={n + 1} onKeep={onKeep} />
          ))}
        </ul>
      ) : null}
    </li>
  );
}

function clock(seconds: number): string {
  const whole = Math.floor(seconds);
  const tenths = Math.floor((seconds - whole) * 10);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}.${tenths}`;
}

// A take: its length from the recording file, so it shows before the take is played; its
// waveform fills as it plays. Kept takes stand out; Drop only stops keeping one, its file stays.
function TakeRow(props: {
  folder: string;
  take: Take;
  number: number;
  onKeep: (t: Take, kept: boolean) => Promise<void>;
}) {
  const { folder, take, number, onKeep } = props;
  const file = join(folder, take.path);
  const exists = useExists(file);
  const kept = take.kept === true;
  return (
    <li class={`take${kept ? " kept" : ""}`} data-take={take.id}>
      <span class="take-name">Take {number}</span>
      {exists === false ? <Missing path={file} inline /> : <TakePlayer file={file} take={take} number={number} />}
      {kept ? (
        <span class="kept-badge">
          <Icon name="check" /> Kept
        </span>
      ) : null}
      <button
        class="small"
        onClick={() => void onKeep(take, !kept)}
        title={kept ? "Stop keeping this take; its file stays in the recording folder" : "Keep this take"}
      >
        {kept ? "Drop" : "Keep"}
      </button>
    </li>
  );
}

function TakePlayer({ file, take, number }: { file: string; take: Take; number: number }) {
  const store = useStore();
  const url = store.assetUrl(file);
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [at, setAt] = useState(0);
  const [failed, setFailed] = useState(false);
  const length = take.duration ?? 0;
  useEffect(
    () => () => {
      audio.current?.pause();
      audio.current = null;
    },
    [url],
  );
  if (failed || url === null) return <Missing path={file} inline />;
  const toggle = () => {
    let el = audio.current;
    if (!el) {
      el = audio.current = new Audio(url);
      el.onplay = () => setPlaying(true);
      el.onpause = () => setPlaying(false);
      el.onended = () => (setPlaying(false), setAt(0));
      el.ontimeupdate = () => setAt(el!.currentTime);
      el.onerror = () => setFailed(true);
    }
    if (el.paused) void el.play().catch(() => undefined);
    else el.pause();
  };
  return (
    <span class="take-player">
      <button
        class="icon-button take-play"
        onClick={toggle}
        aria-label={`${playing ? "Pause" : "Play"} take ${number}`}
      >
        <Icon name={playing ? "pause" : "play"} />
      </button>
      <Waveform peaks={take.peaks ?? []} progress={length > 0 ? at / length : 0} />
      <span class="take-length">
        {playing || at > 0 ? `${duration(at)} / ` : ""}
        {duration(take.duration)}
      </span>
    </span>
  );
}
