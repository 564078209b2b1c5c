// Markdown for reading: raw HTML off, links and pictures resolved against the page's folder so
// project files load through the asset scheme and web links go to the opener.

import MarkdownIt, { type Env, type Token } from "markdown-it";
import { isWebAddress } from "./paths";
import { resolve } from "./blocks";
import { touches } from "../util/changes";

const md = new MarkdownIt({ html: false, linkify: true, typographer: false });

export interface RenderContext extends Env {
  folder: string; // the page's folder
  assetUrl: (path: string) => string | null;
  firstLine: number; // where this piece starts in the page
  changed: ReadonlySet<number>; // changed page lines
}

const escape = (text: string) => md.utils.escapeHtml(text);

// Marks a top-level block whose lines changed, and notes its lines for the change stepper.
function markBlocks(tokens: Token[], ctx: RenderContext): void {
  for (const token of tokens) {
    if (token.level !== 0 || !token.map || token.nesting === -1) continue;
    const from = ctx.firstLine + token.map[0];
    const to = ctx.firstLine + token.map[1];
    if (touches(ctx.changed, from, to)) token.attrJoin("class", "changed");
  }
}

const attr = (token: Token, name: string) => String(token.attrGet(name) ?? "");

md.renderer.rules.image = (tokens, idx, _options, env) => {
  const ctx = env as RenderContext;
  const token = tokens[idx]!;
  const src = attr(token, "src");
  const alt = token.content;
  const path = resolve(ctx.folder, src);
  if (path !== null) {
    const url = ctx.assetUrl(path);
    if (url) return `<img src="${escape(url)}" alt="${escape(alt)}" data-path="${escape(path)}" loading="lazy">`;
  }
  // Pictures from the web do not load in this window; say what they are instead.
  if (isWebAddress(src)) return `<a href="${escape(src)}" data-web="${escape(src)}">${escape(alt || src)}</a>`;
  return `<span class="missing" title="${escape(src)}">${escape(alt || src)} (missing)</span>`;
};

md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
  const ctx = env as RenderContext;
  const token = tokens[idx]!;
  const href = attr(token, "href");
  if (isWebAddress(href)) token.attrSet("data-web", href);
  else if (href.startsWith("#")) token.attrSet("data-anchor", href.slice(1));
  else {
    const path = resolve(ctx.folder, href);
    if (path !== null) token.attrSet("data-project", path);
  }
  return self.renderToken(tokens, idx, options);
};

export function renderMarkdown(text: string, ctx: RenderContext): string {
  const tokens = md.parse(text, ctx);
  markBlocks(tokens, ctx);
  return md.renderer.render(tokens, md.options, ctx);
}

export function renderPlain(text: string): string {
  return md.render(text, { folder: "", assetUrl: () => null, firstLine: 0, changed: new Set() });
}
