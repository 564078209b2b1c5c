// The microphone while a recording is shown: the loudest sample of each block goes to the page for
// the level meter, and from "record" to "stop" every input frame, mixed down to mono, goes with it.
// Nothing of a take is dropped: once the microphone has spoken, a render quantum that brings no
// input, or one the engine skipped under load, is kept as silence, so the take lasts as long as the
// recording did and what follows stays in time.

const BLOCK = 2048;
const QUANTUM = 128; // frames per render quantum

class TakeRecorder extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(BLOCK);
    this.filled = 0;
    this.peak = 0;
    this.recording = false;
    this.closed = false;
    this.start();
    this.port.onmessage = (event) => {
      if (event.data === "record") {
        this.flush();
        this.start();
        this.recording = true;
      } else if (event.data === "stop") {
        this.flush();
        this.recording = false;
        // What the context rendered while recording beside what was taken: equal unless
        // something was lost.
        const rendered = this.first < 0 ? 0 : currentFrame - this.first;
        this.port.postMessage({ done: true, taken: this.taken, rendered, padded: this.padded });
      } else if (event.data === "close") this.closed = true;
    };
  }

  start() {
    this.first = -1; // the context's frame at the first input, to tell what it rendered since
    this.taken = 0;
    this.next = 0; // the frame the next call should start at
    this.padded = 0; // frames of silence put in for skipped quanta
  }

  // Hands the block to the page: its samples while recording, its peak always.
  flush() {
    if (this.filled === 0) return;
    if (this.recording) {
      const samples = this.block.slice(0, this.filled);
      this.port.postMessage({ samples, peak: this.peak }, [samples.buffer]);
    } else this.port.postMessage({ peak: this.peak });
    this.filled = 0;
    this.peak = 0;
  }

  process(inputs) {
    if (this.closed) return false;
    const channels = inputs[0] ?? [];
    if (channels.length === 0 && this.first < 0) return true;
    if (this.first < 0) this.first = this.next = currentFrame;
    if (this.recording) for (; this.next < currentFrame; this.next++, this.padded++, this.taken++) this.push(0);
    const frames = channels.length ? channels[0].length : QUANTUM;
    this.next = currentFrame + frames;
    const count = channels.length;
    this.taken += frames;
    for (let i = 0; i < frames; i++) {
      let sum = 0;
      for (let c = 0; c < count; c++) sum += channels[c][i];
      this.push(count ? sum / count : 0);
    }
    return true;
  }

  push(value) {
    this.block[this.filled++] = value;
    const level = value < 0 ? -value : value;
    if (level > this.peak) this.peak = level;
    if (this.filled === BLOCK) this.flush();
  }
}

registerProcessor("take-recorder", TakeRecorder);
