// One look for a project file that is not there, wherever it would have shown: a picture, a video,
// a sound, a take or a link. Never the engine's broken-image glyph.

import type { ComponentChildren } from "preact";
import { fileName, parent } from "../page/paths";
import { useProjectData } from "./Blocks";
import { Icon } from "./icons";

export function Missing({
  path,
  className,
  inline,
  children,
}: {
  path: string;
  className?: string | undefined;
  inline?: boolean; // a line's worth, beside other things, rather than in place of a picture
  children?: ComponentChildren; // what to say instead of the plain "missing"
}) {
  return (
    <span
      class={`missing-media${inline ? " inline" : ""}${className ? ` ${className}` : ""}`}
      title={`${path} is missing`}
      data-missing={path}
    >
      <Icon name="missing" />
      <span class="missing-name">{fileName(path) || path}</span>
      <small>{children ?? "missing"}</small>
    </span>
  );
}

// Whether a project file is there, from its folder's listing (null until that arrives). The
// listing follows changes on disk, so a file that appears is shown at once.
export function useExists(path: string | null): boolean | null {
  const listing = useProjectData(path === null ? null : parent(path), (s, p) => s.native.request("list", { path: p }));
  if (path === null || listing === null) return null;
  return listing.value?.some((e) => e.path === path) ?? false;
}
