// The take encoder on synthetic samples: the WAV header the program stores, the samples as 24-bit
// integers, the length and the 48 level bars, and Base64 as the program decodes it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { base64, encodeTake, encodeWav, peaks } from "../src/recording/wav";

function sine(seconds: number, rate: number, amplitude: number, hz = 440): Float32Array {
  const out = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < out.length; i++) out[i] = amplitude * Math.sin((2 * Math.PI * hz * i) / rate);
  return out;
}

function header(bytes: Uint8Array) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  return {
    riff: tag(0),
    riffSize: v.getUint32(4, true),
    wave: tag(8),
    fmt: tag(12),
    fmtSize: v.getUint32(16, true),
    format: v.getUint16(20, true),
    channels: v.getUint16(22, true),
    rate: v.getUint32(24, true),
    byteRate: v.getUint32(28, true),
    blockAlign: v.getUint16(32, true),
    bits: v.getUint16(34, true),
    data: tag(36),
    dataSize: v.getUint32(40, true),
  };
}

function sample24(bytes: Uint8Array, index: number): number {
  const at = 44 + index * 3;
  const u = bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 16);
  return u & 0x800000 ? u - 0x1000000 : u;
}

test("a 24-bit mono PCM header at the capture's rate", () => {
  for (const rate of [48000, 44100]) {
    const wav = encodeWav(sine(0.5, rate, 0.5), rate);
    const frames = Math.round(0.5 * rate);
    assert.deepEqual(header(wav), {
      riff: "RIFF",
      riffSize: 36 + frames * 3,
      wave: "WAVE",
      fmt: "fmt ",
      fmtSize: 16,
      format: 1,
      channels: 1,
      rate,
      byteRate: rate * 3,
      blockAlign: 3,
      bits: 24,
      data: "data",
      dataSize: frames * 3,
    });
    assert.equal(wav.length, 44 + frames * 3);
  }
});

test("samples become 24-bit integers, clipped at full scale", () => {
  const wav = encodeWav(Float32Array.from([0, 1, -1, 0.5, -0.5, 1.5, -3, NaN, 1 / 8388607]), 48000);
  assert.deepEqual(
    Array.from({ length: 9 }, (_, i) => sample24(wav, i)),
    [0, 8388607, -8388608, 4194304, -4194303, 8388607, -8388608, 0, 1],
  );
});

test("the length in seconds and 48 level bars", () => {
  const take = encodeTake(sine(2.5, 48000, 0.8), 48000);
  assert.equal(take.duration, 2.5);
  assert.equal(take.peaks.length, 48);
  for (const p of take.peaks) assert.ok(p >= 79 && p <= 80, String(p));

  // A rising ramp: each bar is its stretch's loudest sample.
  const ramp = Float32Array.from({ length: 4800 }, (_, i) => i / 4800);
  assert.deepEqual(
    peaks(ramp),
    Array.from({ length: 48 }, (_, bar) => Math.round(((bar + 1) * 100 - 1) / 48)),
  );
  // Fewer samples than bars, and silence.
  assert.deepEqual(
    peaks(Float32Array.from([1, -0.5])).filter((p) => p > 0),
    [100, 50],
  );
  assert.deepEqual(peaks(new Float32Array(1000)), new Array(48).fill(0));
});

test("Base64 as RFC 4648 writes it, padding included", () => {
  for (let n = 0; n < 8; n++) {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 97 + 13) & 255);
    assert.equal(base64(bytes), Buffer.from(bytes).toString("base64"), `${n} bytes`);
  }
  const wav = encodeWav(sine(1, 48000, 0.3), 48000);
  assert.deepEqual(new Uint8Array(Buffer.from(encodeTake(sine(1, 48000, 0.3), 48000).audio, "base64")), wav);
});
