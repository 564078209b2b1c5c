// The microphone for voice takes: captured in an audio worklet at the audio context's own rate,
// so the take is stored as it was heard, without resampling.

import { createContext } from "preact";

export interface Capture {
  readonly rate: number;
  // Ends the capture and answers every sample it took.
  stop(): Promise<Float32Array>;
}

// Starts a capture; `onLevel` hears the loudest recent sample (0 to 1) and the samples so far.
export type Microphone = (onLevel: (level: number, samples: number) => void) => Promise<Capture>;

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

export const workletMicrophone: Microphone = async (onLevel) => {
  const media = navigator.mediaDevices;
  if (!media?.getUserMedia) throw new DOMException("no capture in this window", "NotFoundError");
  const stream = await media.getUserMedia({
    audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
  });
  const context = new AudioContext();
  const release = () => {
    for (const track of stream.getTracks()) track.stop();
    void context.close();
  };
  try {
    await context.audioWorklet.addModule("take-worklet.js");
  } catch (failure) {
    release();
    throw failure;
  }
  const source = context.createMediaStreamSource(stream);
  const node = new AudioWorkletNode(context, "take-recorder", { numberOfInputs: 1, numberOfOutputs: 1 });
  // A silent way to the speakers, so every engine keeps pulling the recorder.
  const silence = context.createGain();
  silence.gain.value = 0;
  node.connect(silence).connect(context.destination);
  const blocks: Float32Array[] = [];
  let count = 0;
  let finished: (() => void) | null = null;
  node.port.onmessage = (event: MessageEvent<{ samples?: Float32Array; peak?: number; done?: boolean }>) => {
    const { samples, peak, done } = event.data;
    if (samples) {
      blocks.push(samples);
      count += samples.length;
      onLevel(peak ?? 0, count);
    }
    if (done) finished?.();
  };
  source.connect(node);
  if (context.state === "suspended") await context.resume();
  return {
    rate: context.sampleRate,
    stop: async () => {
      await new Promise<void>((resolve) => {
        finished = resolve;
        node.port.postMessage("stop");
      });
      source.disconnect();
      release();
      const all = new Float32Array(count);
      let at = 0;
      for (const block of blocks) (all.set(block, at), (at += block.length));
      return all;
    },
  };
};

export const MicrophoneContext = createContext<Microphone>(workletMicrophone);
