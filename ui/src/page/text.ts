// Text rules that pages share with the native side: Unicode White_Space trimming (not JavaScript's
// own \s, which counts U+FEFF and misses U+0085) and ASCII-only letter-case folding.

const WHITE_SPACE = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
  0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);

export function isWhiteSpace(ch: string): boolean {
  return WHITE_SPACE.has(ch.charCodeAt(0));
}

export function trim(text: string): string {
  let begin = 0;
  let end = text.length;
  while (begin < end && WHITE_SPACE.has(text.charCodeAt(begin))) begin++;
  while (end > begin && WHITE_SPACE.has(text.charCodeAt(end - 1))) end--;
  return text.slice(begin, end);
}

export function asciiLower(text: string): string {
  return text.replace(/[A-Z]+/g, (s) => s.toLowerCase());
}
