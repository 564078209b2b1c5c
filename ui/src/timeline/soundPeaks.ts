// Level bars of an agent's sound file, for its option tile: decoded once per file version in the
// page, a few at a time, only when the tile comes into view.

import { peaks } from "../recording/wav";

const cache = new Map<string, Promise<number[] | null>>();
const waiting: Array<() => void> = [];
let running = 0;
const AT_ONCE = 2;

async function turn(): Promise<void> {
  if (running < AT_ONCE) {
    running++;
    return;
  }
  await new Promise<void>((resolve) => waiting.push(resolve));
}

function done(): void {
  const next = waiting.shift();
  if (next) next();
  else running--;
}

async function decode(url: string): Promise<number[] | null> {
  await turn();
  try {
    const response = await fetch(url);
    if (!response.ok) return null;
    const bytes = await response.arrayBuffer();
    // An offline context decodes without opening the sound output.
    const context = new OfflineAudioContext(1, 1, 44100);
    const audio = await context.decodeAudioData(bytes);
    return peaks(audio.getChannelData(0));
  } catch {
    return null; // not decodable here: the tile keeps its icon
  } finally {
    done();
  }
}

export function soundPeaks(url: string): Promise<number[] | null> {
  let found = cache.get(url);
  if (!found) cache.set(url, (found = decode(url)));
  return found;
}
