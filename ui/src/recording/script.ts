// A script line as the person reads it: "*word*" is a word to stress, a lone "/" a short pause and
// a lone "//" a longer one. Anything else, "and/or" or a stray asterisk, stays as written.

export type Mark =
  { kind: "words"; text: string } | { kind: "stress"; text: string } | { kind: "pause"; long: boolean };

// A pause stands between spaces or at either end; the spaces around it go with it.
const PAUSE = /(?<=^|\s)(\/\/?)(?=\s|$)/g;
// Asterisks that close around something that neither starts nor ends with a space.
const STRESS = /\*(?=\S)([^*]*?\S)\*/g;

export function scriptMarks(text: string): Mark[] {
  const marks: Mark[] = [];
  let at = 0;
  for (const pause of text.matchAll(PAUSE)) {
    stressed(text.slice(at, pause.index).trim(), marks);
    marks.push({ kind: "pause", long: pause[1] === "//" });
    at = pause.index + pause[0].length;
  }
  stressed(marks.length ? text.slice(at).trimStart() : text, marks);
  return marks;
}

function stressed(text: string, marks: Mark[]): void {
  let at = 0;
  for (const stress of text.matchAll(STRESS)) {
    if (stress.index > at) marks.push({ kind: "words", text: text.slice(at, stress.index) });
    marks.push({ kind: "stress", text: stress[1]! });
    at = stress.index + stress[0].length;
  }
  if (at < text.length) marks.push({ kind: "words", text: text.slice(at) });
}
