// The microphone of a shown recording: opened when the page shows, so the meter runs before
// anything is recorded; samples kept only from Record to Stop; released when the page goes or the
// window is hidden. One line records at a time.

import { batch, signal } from "@preact/signals";
import { microphoneRefusal, type Microphone, type OpenMicrophone } from "./microphone";

export type MicrophoneState =
  { kind: "off" } | { kind: "opening" } | { kind: "open" } | { kind: "refused"; message: string };

// The line a take is recorded for: its recording, its id and the words as they were read.
export interface TakeLine {
  recording: string;
  lineId: string;
  text: string;
}

export interface RecordedTake {
  line: TakeLine;
  samples: Float32Array;
  rate: number;
}

export class LiveMicrophone {
  readonly state = signal<MicrophoneState>({ kind: "off" });
  readonly level = signal(0); // the loudest recent sample, 0 to 1
  readonly line = signal<TakeLine | null>(null); // the line being recorded
  readonly seconds = signal(0); // kept so far
  private open_: OpenMicrophone | null = null;
  private opening: Promise<boolean> | null = null;
  private giveUp: AbortController | null = null;
  private stopping: Promise<RecordedTake | null> | null = null;
  // Counts the openings, so an answer that arrives after a close is let go.
  private generation = 0;

  constructor(private readonly microphone: Microphone) {}

  open(): Promise<boolean> {
    if (this.open_) return Promise.resolve(true);
    if (this.opening) return this.opening;
    const mine = ++this.generation;
    this.state.value = { kind: "opening" };
    this.giveUp = new AbortController();
    this.opening = this.microphone((level) => {
      if (mine === this.generation) this.level.value = level;
    }, this.giveUp.signal).then(
      (mic) => {
        if (mine !== this.generation) return (mic.close(), false);
        this.opening = null;
        this.open_ = mic;
        this.state.value = { kind: "open" };
        return true;
      },
      (failure: unknown) => {
        if (mine !== this.generation) return false;
        this.opening = null;
        this.state.value = { kind: "refused", message: microphoneRefusal(failure) };
        return false;
      },
    );
    return this.opening;
  }

  // Starts keeping samples for a line, opening the microphone first when it is not open.
  async record(line: TakeLine): Promise<boolean> {
    if (this.line.value !== null || !(await this.open())) return false;
    const mic = this.open_!;
    batch(() => {
      this.line.value = line;
      this.seconds.value = 0;
    });
    mic.record((count) => (this.seconds.value = count / mic.rate));
    return true;
  }

  // Ends the take being recorded, if any, and answers it; a second call while it ends answers
  // nothing, so a take is stored once.
  stop(): Promise<RecordedTake | null> {
    if (this.stopping) return this.stopping.then(() => null);
    const line = this.line.value;
    const mic = this.open_;
    if (line === null || !mic) return Promise.resolve(null);
    this.stopping = mic.stop().then((samples) => {
      this.stopping = null;
      this.line.value = null;
      return { line, samples, rate: mic.rate };
    });
    return this.stopping;
  }

  close(): void {
    this.generation++;
    this.giveUp?.abort();
    this.giveUp = null;
    this.opening = null;
    this.open_?.close();
    this.open_ = null;
    batch(() => {
      this.line.value = null;
      this.level.value = 0;
      if (this.state.value.kind !== "refused") this.state.value = { kind: "off" };
    });
  }
}
