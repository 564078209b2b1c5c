// A recording page: the script line by line, a record button for each line, and the takes under
// their line with a waveform, playback and keep or drop.

import { useContext, useEffect, useRef, useState } from "preact/hooks";
import type { Line, Recording, Take } from "../native";
import { fileName, join } from "../page/paths";
import { useStore } from "../store";
import { Unreadable, useProjectData } from "../ui/Blocks";
import { Icon } from "../ui/icons";
import { duration } from "../util/time";
import { MicrophoneContext, microphoneRefusal, type Capture } from "./microphone";
import { encodeTake } from "./wav";
import { Waveform } from "../ui/Waveform";

export function RecordingView({ path, line }: { path: string; line?: string | undefined }) {
  const store = useStore();
  const loaded = useProjectData(path, (s, p) => s.native.request("loadRecording", { path: p }));
  const [recording, setRecording] = useState<Recording | null>(null);
  useEffect(() => {
    if (loaded?.value) setRecording(loaded.value);
  }, [loaded]);
  useEffect(() => {
    if (line) document.getElementById(`line-${line}`)?.scrollIntoView?.({ block: "nearest" });
  }, [line, recording !== null]);

  if (loaded?.error && !recording) {
    return <Unreadable title={fileName(path) || "Recording"} message={loaded.error} />;
  }
  if (!recording) return <div class="loading" aria-busy="true" />;
  const keep = async (take: Take, kept: boolean) => {
    const done = await store.guard(
      store.native.request("editRecording", { path, op: { op: "keepTake", takeId: take.id, kept } }),
    );
    if (done) setRecording(done.recording);
  };
  const takes = recording.lines.reduce((n, l) => n + l.takes.length, 0);
  return (
    <section class="recording-view" aria-label={`Recording ${fileName(path)}`}>
      <header class="timeline-header">
        <h1 class="page-title">{fileName(path) || store.current.value?.title || "Recording"}</h1>
        <span class="muted">
          {recording.lines.length} {recording.lines.length === 1 ? "line" : "lines"}, {takes}{" "}
          {takes === 1 ? "take" : "takes"}
        </span>
      </header>
      {recording.lines.length === 0 ? <p class="muted">The script has no lines yet.</p> : null}
      <ol class="script-lines">
        {recording.lines.map((l, i) => (
          <LineRow
            key={l.id}
            path={path}
            line={l}
            index={i}
            highlighted={l.id === line}
            onSaved={setRecording}
            onKeep={keep}
          />
        ))}
      </ol>
    </section>
  );
}

type State =
  | { kind: "idle" }
  | { kind: "starting" }
  | { kind: "recording"; capture: Capture; level: number; seconds: number }
  | { kind: "saving" }
  | { kind: "refused"; message: string };

function LineRow(props: {
  path: string;
  line: Line;
  index: number;
  highlighted: boolean;
  onSaved: (r: Recording) => void;
  onKeep: (take: Take, kept: boolean) => Promise<void>;
}) {
  const { path, line, index, highlighted, onSaved, onKeep } = props;
  const store = useStore();
  const microphone = useContext(MicrophoneContext);
  const [state, setState] = useState<State>({ kind: "idle" });
  const live = useRef(true);
  const capture = useRef<Capture | null>(null);
  useEffect(
    () => () => {
      live.current = false;
      void capture.current?.stop(); // leaving the page ends the capture and frees the microphone
    },
    [],
  );

  const start = async () => {
    setState({ kind: "starting" });
    try {
      const c = await microphone((level, samples) => {
        if (live.current && capture.current)
          setState({ kind: "recording", capture: capture.current, level, seconds: samples / capture.current.rate });
      });
      capture.current = c;
      if (!live.current) return void c.stop();
      setState({ kind: "recording", capture: c, level: 0, seconds: 0 });
    } catch (failure) {
      if (live.current) setState({ kind: "refused", message: microphoneRefusal(failure) });
    }
  };

  const stop = async (c: Capture) => {
    capture.current = null;
    setState({ kind: "saving" });
    const samples = await c.stop();
    if (samples.length === 0) {
      setState({ kind: "idle" });
      store.notice.value = "Nothing was recorded: the microphone sent no sound.";
      return;
    }
    const take = encodeTake(samples, c.rate);
    const saved = await store.guard(
      store.native.request("addTake", {
        path,
        lineId: line.id,
        audio: take.audio,
        duration: take.duration,
        recordedAt: new Date().toISOString(),
        text: line.text,
        peaks: take.peaks,
      }),
    );
    if (!live.current) return;
    setState({ kind: "idle" });
    if (saved) onSaved(saved.recording);
  };

  const recording = state.kind === "recording" ? state : null;
  return (
    <li class={`script-line${highlighted ? " highlighted" : ""}${recording ? " live" : ""}`} id={`line-${line.id}`}>
      <div class="line-head">
        <span class="scene-number">{index + 1}</span>
        <div class="line-words">
          {line.title ? <h2 class="line-title">{line.title}</h2> : null}
          <p class="line-text">{line.text}</p>
          {line.direction ? <p class="muted direction">{line.direction}</p> : null}
        </div>
        {recording ? (
          <div class="recorder" role="status" aria-label="Recording">
            <span class="level" aria-label={`Level ${Math.round(recording.level * 100)} percent`}>
              <span style={{ width: `${Math.min(100, Math.round(Math.sqrt(recording.level) * 100))}%` }} />
            </span>
            <span class="elapsed">{clock(recording.seconds)}</span>
            <button class="record stop" onClick={() => void stop(recording.capture)} aria-label="Stop recording">
              <span class="stop-square" /> Stop
            </button>
          </div>
        ) : (
          <button
            class="record"
            disabled={state.kind === "starting" || state.kind === "saving"}
            onClick={() => void start()}
            aria-label={`Record line ${index + 1}`}
          >
            <span class="record-dot" /> {state.kind === "saving" ? "Saving…" : "Record"}
          </button>
        )}
      </div>
      {state.kind === "refused" ? (
        <p class="card error-card mic-refused" role="alert">
          {state.message}
        </p>
      ) : null}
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

function TakeRow(props: {
  folder: string;
  take: Take;
  number: number;
  onKeep: (t: Take, kept: boolean) => Promise<void>;
}) {
  const { folder, take, number, onKeep } = props;
  const store = useStore();
  const file = join(folder, take.path);
  const url = store.assetUrl(file);
  const [missing, setMissing] = useState(false);
  const kept = take.kept === true;
  return (
    <li class={`take${kept ? " kept" : " dropped"}`} data-take={take.id}>
      <span class="take-name">Take {number}</span>
      <Waveform peaks={take.peaks ?? []} />
      <span class="muted">{duration(take.duration)}</span>
      {url && !missing ? (
        <audio src={url} controls preload="none" onError={() => setMissing(true)} aria-label={`Take ${number}`} />
      ) : (
        <span class="missing-media inline">
          <small>missing</small>
        </span>
      )}
      <button class={`small${kept ? " primary" : ""}`} aria-pressed={kept} onClick={() => void onKeep(take, !kept)}>
        {kept ? (
          <>
            <Icon name="check" /> Kept
          </>
        ) : (
          "Keep"
        )}
      </button>
      {kept ? (
        <button class="small" onClick={() => void onKeep(take, false)}>
          Drop
        </button>
      ) : null}
    </li>
  );
}
