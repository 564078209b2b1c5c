// One look for a project file that is not there, wherever it would have shown: a picture, a video,
// a sound, a take or a link. Never the engine's broken-image glyph.

import type { ComponentChildren, RefObject } from "preact";
import { useEffect } from "preact/hooks";
import { fileName, parent } from "../page/paths";
import { useStore, type Store } from "../store";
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

// Which of some project paths are there, from one listing of each of their folders.
export async function existing(store: Store, paths: Iterable<string>): Promise<Set<string>> {
  const folders = [...new Set([...paths].map(parent))];
  const listed = await Promise.all(
    folders.map((f) =>
      store.native.request("list", { path: f }).then(
        (entries) => entries,
        () => [],
      ),
    ),
  );
  return new Set(listed.flat().map((e) => e.path));
}

// Marks the links of rendered Markdown whose project file is not there, again whenever the text
// or the project changes.
export function useMissingLinks(root: RefObject<HTMLElement>, content: unknown): void {
  const store = useStore();
  const changes = store.changeTick.value;
  useEffect(() => {
    const links = [...(root.current?.querySelectorAll<HTMLElement>(".markdown a[data-project]") ?? [])];
    const paths = links.map((a) => a.dataset.project ?? "").filter((p) => p !== "");
    if (paths.length === 0) return;
    let live = true;
    void existing(store, paths).then((there) => {
      if (!live) return;
      for (const a of links) {
        const path = a.dataset.project ?? "";
        const gone = path !== "" && !there.has(path);
        a.classList.toggle("missing-target", gone);
        if (gone) a.dataset.missing = path;
        else delete a.dataset.missing;
        a.title = gone ? `${path} is missing` : path;
      }
    });
    return () => {
      live = false;
    };
  }, [content, changes]);
}
