// The microphone for voice takes: open while a recording is shown, so its level meter runs at
// once, and kept only from Record to Stop. Captured in an audio worklet at the audio context's own
// rate, so the take is stored as it was heard, without resampling.

import { createContext } from "preact";

export interface OpenMicrophone {
  readonly rate: number;
  // Starts keeping samples; `onSamples` hears how many are kept so far.
  record(onSamples: (count: number) => void): void;
  // Ends the take and answers every sample kept since `record`; the microphone stays open.
  stop(): Promise<Float32Array>;
  // Releases the device.
  close(): void;
}

// Opens the microphone; `onLevel` hears the loudest recent sample, from 0 to 1, until it closes.
// An opening given up through `giveUp` lets the device go at once and fails with an AbortError.
export type Microphone = (onLevel: (level: number) => void, giveUp: AbortSignal) => Promise<OpenMicrophone>;

// Why the microphone could not be used, in words a person can act on.
export function microphoneRefusal(failure: unknown): string {
  const name = failure instanceof DOMException || failure instanceof Error ? failure.name : "";
  if (name === "NotAllowedError" || name === "SecurityError")
    return "Corvalen may not use the microphone. Allow it in the system's privacy settings (or the sound settings of your desktop), then press Record again.";
  if (name === "NotFoundError" || name === "OverconstrainedError")
    return "No microphone was found. Connect one, check that it is switched on, and press Record again.";
  if (name === "NotReadableError" || name === "AbortError")
    return "The microphone is busy or could not be opened. Close other programs that use it and press Record again.";
  const text = failure instanceof Error ? failure.message : String(failure);
  return `The microphone could not be used: ${text}`;
}

interface FromWorklet {
  samples?: Float32Array;
  peak?: number;
  done?: boolean;
}

const givenUp = () => new DOMException("the microphone was let go while it opened", "AbortError");

export const workletMicrophone: Microphone = async (onLevel, giveUp) => {
  const media = navigator.mediaDevices;
  if (!media?.getUserMedia) throw new DOMException("no capture in this window", "NotFoundError");
  const stream = await media.getUserMedia({
    audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
  });
  const context = new AudioContext();
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    for (const track of stream.getTracks()) track.stop();
    void context.close();
  };
  // From here on the device is held: any step that fails, or a page that goes while the audio
  // engine is still starting (which can take long, or forever without an output), lets it go.
  giveUp.addEventListener("abort", close);
  let blocks: Float32Array[] = [];
  let count = 0;
  let onSamples: ((count: number) => void) | null = null;
  let finished: (() => void) | null = null;
  let source: MediaStreamAudioSourceNode;
  let node: AudioWorkletNode;
  try {
    if (giveUp.aborted) throw givenUp();
    await context.audioWorklet.addModule("take-worklet.js");
    if (closed) throw givenUp();
    source = context.createMediaStreamSource(stream);
    node = new AudioWorkletNode(context, "take-recorder", { numberOfInputs: 1, numberOfOutputs: 1 });
    // A silent way to the speakers, so every engine keeps pulling the recorder.
    const silence = context.createGain();
    silence.gain.value = 0;
    node.connect(silence).connect(context.destination);
    node.port.onmessage = (event: MessageEvent<FromWorklet>) => {
      const { samples, peak, done } = event.data;
      if (peak !== undefined) onLevel(peak);
      if (samples) {
        blocks.push(samples);
        count += samples.length;
        onSamples?.(count);
      }
      if (done) finished?.();
    };
    source.connect(node);
    if (context.state === "suspended") await context.resume();
    if (closed) throw givenUp();
  } catch (failure) {
    close();
    throw failure;
  } finally {
    giveUp.removeEventListener("abort", close);
  }
  return {
    rate: context.sampleRate,
    record(heard) {
      blocks = [];
      count = 0;
      onSamples = heard;
      node.port.postMessage("record");
    },
    stop: async () => {
      if (closed) return new Float32Array(0);
      await new Promise<void>((resolve) => {
        finished = resolve;
        node.port.postMessage("stop");
      });
      onSamples = null;
      const all = new Float32Array(count);
      let at = 0;
      for (const block of blocks) (all.set(block, at), (at += block.length));
      blocks = [];
      return all;
    },
    close() {
      finished?.(); // a take being stopped ends with what it has
      node.port.postMessage("close");
      source.disconnect();
      close();
    },
  };
};

export const MicrophoneContext = createContext<Microphone>(workletMicrophone);
