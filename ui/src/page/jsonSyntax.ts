// Why a text is not JSON, in the words of the program's own JSON reader and with the line and
// column where it stopped, so a damaged file names the place to mend; null when it reads.

const SPACE = new Set([" ", "\t", "\n", "\r"]);
const NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/;
const MAX_DEPTH = 128;

class Stop {
  constructor(
    readonly message: string,
    readonly at: number,
  ) {}
}

export function jsonSyntaxError(text: string): string | null {
  let pos = 0;
  const stop = (message: string, at = pos) => new Stop(message, at);
  const space = () => {
    while (pos < text.length && SPACE.has(text[pos]!)) pos++;
  };
  const word = (w: string) => {
    for (const c of w) {
      if (pos >= text.length) throw stop("EOF while parsing a value");
      if (text[pos] !== c) throw stop("expected ident");
      pos++;
    }
  };
  const string = () => {
    pos++; // the opening quote
    for (;;) {
      if (pos >= text.length) throw stop("EOF while parsing a string");
      const c = text[pos]!;
      if (c === '"') return void pos++;
      if (c < " ") throw stop("control character (\\u0000-\\u001F) found while parsing a string");
      if (c === "\\") {
        pos++;
        if (pos >= text.length) throw stop("EOF while parsing a string");
        const e = text[pos]!;
        if (e === "u") {
          if (!/^[0-9a-fA-F]{4}/.test(text.slice(pos + 1, pos + 5)))
            throw stop(pos + 5 > text.length ? "EOF while parsing a string" : "invalid escape");
          pos += 4;
        } else if (!'"\\/bfnrt'.includes(e)) throw stop("invalid escape");
      }
      pos++;
    }
  };
  // The items of a list or the members of an object, after the opening bracket.
  const items = (close: string, eof: string, item: () => void) => {
    space();
    if (pos >= text.length) throw stop(eof);
    if (text[pos] === close) return void pos++;
    for (;;) {
      item();
      space();
      if (pos >= text.length) throw stop(eof);
      if (text[pos] === close) return void pos++;
      if (text[pos] !== ",") throw stop(`expected \`,\` or \`${close}\``);
      pos++;
      space();
      if (pos >= text.length) throw stop(eof);
      if (text[pos] === close) throw stop("trailing comma");
    }
  };
  const value = (depth: number): void => {
    if (pos >= text.length) throw stop("EOF while parsing a value");
    const c = text[pos]!;
    if (c === "n") return word("null");
    if (c === "t") return word("true");
    if (c === "f") return word("false");
    if (c === '"') return string();
    if (c === "[" || c === "{") {
      if (depth >= MAX_DEPTH) throw stop("recursion limit exceeded");
      pos++;
      if (c === "[") return items("]", "EOF while parsing a list", () => value(depth + 1));
      return items("}", "EOF while parsing an object", () => {
        if (text[pos] !== '"') throw stop("key must be a string");
        string();
        space();
        if (pos >= text.length) throw stop("EOF while parsing an object");
        if (text[pos] !== ":") throw stop("expected `:`");
        pos++;
        space();
        value(depth + 1);
      });
    }
    const number = NUMBER.exec(text.slice(pos, pos + 400));
    if (c === "-" || (c >= "0" && c <= "9")) {
      if (!number) throw stop(pos + 1 >= text.length ? "EOF while parsing a value" : "invalid number", pos + 1);
      return void (pos += number[0].length);
    }
    throw stop("expected value");
  };
  try {
    space();
    value(0);
    space();
    if (pos < text.length) throw stop("trailing characters");
    return null;
  } catch (failure) {
    if (!(failure instanceof Stop)) throw failure;
    return `${failure.message} at ${place(text, failure.at)}`;
  }
}

// "line L column C" of a position, counting characters, not UTF-16 units.
function place(text: string, at: number): string {
  let line = 1;
  let column = 1;
  for (let i = 0; i < at && i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit === 10) (line++, (column = 1));
    else if (unit < 0xdc00 || unit > 0xdfff) column++;
  }
  return `line ${line} column ${column}`;
}
