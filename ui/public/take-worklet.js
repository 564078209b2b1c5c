// Collects the microphone's samples for a voice take: every input frame, mixed down to mono, is
// handed to the page in blocks together with the block's loudest sample for the level meter.
// Nothing is dropped: once the microphone has spoken, a render quantum that brings no input, or
// one the engine skipped under load, is kept as silence, so the take lasts as long as the
// recording did and what follows stays in time.

const BLOCK = 2048;
const QUANTUM = 128; // frames per render quantum

class TakeRecorder extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(BLOCK);
    this.filled = 0;
    this.peak = 0;
    this.stopped = false;
    this.first = -1; // the context's frame at the first input, to tell what it rendered since
    this.taken = 0;
    this.next = 0; // the frame the next call should start at
    this.padded = 0; // frames of silence put in for skipped quanta
    this.port.onmessage = (event) => {
      if (event.data === "stop") {
        this.flush();
        this.stopped = true;
        // What the context rendered while recording beside what was taken: equal unless
        // something was lost.
        const rendered = this.first < 0 ? 0 : currentFrame - this.first;
        this.port.postMessage({ done: true, taken: this.taken, rendered, padded: this.padded });
      }
    };
  }

  flush() {
    if (this.filled === 0) return;
    const samples = this.block.slice(0, this.filled);
    this.port.postMessage({ samples, peak: this.peak }, [samples.buffer]);
    this.filled = 0;
    this.peak = 0;
  }

  process(inputs) {
    if (this.stopped) return false;
    const channels = inputs[0] ?? [];
    if (channels.length === 0 && this.first < 0) return true;
    if (this.first < 0) this.first = this.next = currentFrame;
    for (; this.next < currentFrame; this.next++, this.padded++, this.taken++) this.push(0);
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
