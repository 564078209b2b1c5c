// Markdown for reading: raw HTML off, links and pictures resolved against the page's folder so
// project files load through the asset scheme and web links go to the opener. A paragraph made
// only of pictures and videos reads as a row of them, each captioned with its alt text.

import MarkdownIt, { type Env, type Token } from "markdown-it";
import { isWebAddress, mediaKind } from "./paths";
import { resolve } from "./blocks";

const md = new MarkdownIt({ html: false, linkify: true, typographer: false });

export interface RenderContext extends Env {
  folder: string; // the page's folder
  assetUrl: (path: string) => string | null;
}

const escape = (text: string) => md.utils.escapeHtml(text);

const attr = (token: Token, name: string) => String(token.attrGet(name) ?? "");

const onlySpace = (child: Token) =>
  child.type === "softbreak" || (child.type === "text" && child.content.trim() === "");

// A paragraph of nothing but pictures (and the breaks between them) becomes a media row.
md.core.ruler.push("media_row", (state) => {
  const tokens = state.tokens;
  for (let i = 0; i + 2 < tokens.length; i++) {
    const open = tokens[i]!;
    const inline = tokens[i + 1]!;
    if (open.type !== "paragraph_open" || open.hidden || inline.type !== "inline") continue;
    const children = inline.children ?? [];
    if (!children.some((c) => c.type === "image") || !children.every((c) => c.type === "image" || onlySpace(c)))
      continue;
    open.meta = { mediaRow: true };
    tokens[i + 2]!.meta = { mediaRow: true };
    open.attrJoin("class", "media-row");
    for (const child of children) if (child.type === "image") child.meta = { inRow: true };
  }
});

md.renderer.rules.paragraph_open = (tokens, idx, options, _env, self) => {
  const token = tokens[idx]!;
  return token.meta?.mediaRow ? `<div${self.renderAttrs(token)}>` : self.renderToken(tokens, idx, options);
};
md.renderer.rules.paragraph_close = (tokens, idx, options, _env, self) =>
  tokens[idx]!.meta?.mediaRow ? "</div>\n" : self.renderToken(tokens, idx, options);

md.renderer.rules.image = (tokens, idx, _options, env) => {
  const ctx = env as RenderContext;
  const token = tokens[idx]!;
  const src = attr(token, "src");
  const alt = token.content;
  const path = resolve(ctx.folder, src);
  const inRow = token.meta?.inRow === true;
  let media: string;
  const url = path === null ? null : ctx.assetUrl(path);
  if (path !== null && url) {
    media =
      mediaKind(path) === "video"
        ? `<video src="${escape(url)}" controls preload="metadata" aria-label="${escape(alt)}" data-path="${escape(path)}"></video>`
        : `<img src="${escape(url)}" alt="${escape(alt)}" data-path="${escape(path)}" loading="lazy">`;
  } else if (isWebAddress(src)) {
    // Pictures from the web do not load in this window; say what they are instead.
    media = `<a href="${escape(src)}" data-web="${escape(src)}">${escape(alt || src)}</a>`;
  } else media = `<span class="missing" title="${escape(src)}">${escape(alt || src)} (missing)</span>`;
  if (!inRow) return media;
  const caption = alt ? `<figcaption>${escape(alt)}</figcaption>` : "";
  return `<figure class="media-item">${media}${caption}</figure>`;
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

export function parseMarkdown(text: string, ctx: RenderContext): Token[] {
  return md.parse(text, ctx);
}

export function renderTokens(tokens: Token[], ctx: RenderContext): string {
  return md.renderer.render(tokens, md.options, ctx);
}

export function renderInline(tokens: Token[], ctx: RenderContext): string {
  return md.renderer.renderInline(tokens, md.options, ctx);
}

// One token as it renders at its place among its neighbours (which decide its line breaks).
export function renderToken(tokens: Token[], idx: number, ctx: RenderContext): string {
  const rule = md.renderer.rules[tokens[idx]!.type];
  return rule ? rule(tokens, idx, md.options, ctx, md.renderer) : md.renderer.renderToken(tokens, idx, md.options);
}

export const escapeHtml = escape;

export function renderMarkdown(text: string, ctx: RenderContext): string {
  return md.render(text, ctx);
}
