// Collects the microphone's samples for a voice take: every input frame, mixed down to mono, is
// handed to the page in blocks together with the block's loudest sample for the level meter.
// Nothing is dropped: a frame without input (before the source is connected) holds no samples.

const BLOCK = 2048;

class TakeRecorder extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(BLOCK);
    this.filled = 0;
    this.peak = 0;
    this.stopped = false;
    this.port.onmessage = (event) => {
      if (event.data === "stop") {
        this.flush();
        this.stopped = true;
        this.port.postMessage({ done: true });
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
    const channels = inputs[0];
    if (!channels || channels.length === 0) return true;
    const frames = channels[0].length;
    const count = channels.length;
    for (let i = 0; i < frames; i++) {
      let sum = 0;
      for (let c = 0; c < count; c++) sum += channels[c][i];
      const value = sum / count;
      this.block[this.filled++] = value;
      const level = value < 0 ? -value : value;
      if (level > this.peak) this.peak = level;
      if (this.filled === BLOCK) this.flush();
    }
    return true;
  }
}

registerProcessor("take-recorder", TakeRecorder);
