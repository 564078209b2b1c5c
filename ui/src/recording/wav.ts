// A recorded take as the program stores it: a 24-bit mono PCM WAV file at the capture's rate, its
// length in seconds and 48 level bars from 0 to 100, the file sent in Base64.

export const PEAKS = 48;
const FULL = 8388607; // the largest 24-bit sample

export function encodeWav(samples: Float32Array, rate: number): Uint8Array {
  const dataBytes = samples.length * 3;
  const out = new Uint8Array(44 + dataBytes);
  const view = new DataView(out.buffer);
  const ascii = (at: number, text: string) => {
    for (let i = 0; i < text.length; i++) out[at + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true); // the PCM format block's size
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 3, true); // bytes per second
  view.setUint16(32, 3, true); // bytes per sample frame
  view.setUint16(34, 24, true); // bits per sample
  ascii(36, "data");
  view.setUint32(40, dataBytes, true);
  let at = 44;
  for (let i = 0; i < samples.length; i++) {
    const s = samples[i]!;
    // NaN and values past full scale (a hot microphone) are clipped, not wrapped.
    const v = s >= 1 ? FULL : s <= -1 ? -FULL - 1 : s === s ? Math.round(s * FULL) : 0;
    out[at++] = v & 0xff;
    out[at++] = (v >> 8) & 0xff;
    out[at++] = (v >> 16) & 0xff;
  }
  return out;
}

// The loudest sample of each of 48 equal stretches, as a percentage of full scale.
export function peaks(samples: Float32Array, count = PEAKS): number[] {
  const out: number[] = [];
  for (let bar = 0; bar < count; bar++) {
    const from = Math.floor((bar * samples.length) / count);
    const to = Math.floor(((bar + 1) * samples.length) / count);
    let max = 0;
    for (let i = from; i < to; i++) {
      const a = Math.abs(samples[i]!);
      if (a > max) max = a;
    }
    out.push(Math.min(100, Math.round(max * 100)));
  }
  return out;
}

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const CODES = Uint8Array.from(ALPHABET, (c) => c.charCodeAt(0));

// Base64 with the standard alphabet and "=" padding, fast enough for a take of many minutes.
export function base64(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof native === "function") return native.call(bytes);
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (const whole = bytes.length - (bytes.length % 3); i < whole; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = CODES[n >> 18]!;
    out[o++] = CODES[(n >> 12) & 63]!;
    out[o++] = CODES[(n >> 6) & 63]!;
    out[o++] = CODES[n & 63]!;
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const n = (bytes[i]! << 16) | (rest === 2 ? bytes[i + 1]! << 8 : 0);
    out[o++] = CODES[n >> 18]!;
    out[o++] = CODES[(n >> 12) & 63]!;
    out[o++] = rest === 2 ? CODES[(n >> 6) & 63]! : 61;
    out[o++] = 61; // "="
  }
  return new TextDecoder("ascii").decode(out);
}

export interface EncodedTake {
  audio: string;
  duration: number;
  peaks: number[];
}

export function encodeTake(samples: Float32Array, rate: number): EncodedTake {
  return { audio: base64(encodeWav(samples, rate)), duration: samples.length / rate, peaks: peaks(samples) };
}
