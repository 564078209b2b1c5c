// A picture or video over the whole window, as an agent or a click asks; Escape closes it.

import { useEffect, useRef, useState } from "preact/hooks";
import { fileName, mediaKind } from "../page/paths";
import { useStore } from "../store";
import { Media } from "./Blocks";
import { keepKeysInside } from "./Dialog";
import { Missing } from "./Missing";

export function FullScreen() {
  const store = useStore();
  const path = store.fullScreen.value;
  const close = useRef<HTMLButtonElement>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (!path) return;
    const before = document.activeElement as HTMLElement | null;
    close.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        store.fullScreen.value = null;
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      before?.focus();
    };
  }, [path]);
  if (!path) return null;
  const media = mediaKind(path);
  const url = store.assetUrl(path);
  return (
    <div
      class="full-screen"
      role="dialog"
      aria-modal="true"
      aria-label={fileName(path)}
      onClick={() => (store.fullScreen.value = null)}
      onKeyDown={(e) => e.key === "Tab" && keepKeysInside(e, e.currentTarget, () => (store.fullScreen.value = null))}
    >
      <div class="full-screen-media" onClick={(e) => e.stopPropagation()}>
        {media === "video" && url && failed !== url ? (
          <video src={url} controls autoPlay onError={() => setFailed(url)} />
        ) : media === "video" ? (
          <Missing path={path} />
        ) : (
          <Media path={path} alt={fileName(path)} />
        )}
      </div>
      <button
        class="full-screen-close"
        ref={close}
        onClick={() => (store.fullScreen.value = null)}
        aria-label="Close (Escape)"
      >
        ×
      </button>
      <span class="full-screen-name">{fileName(path)}</span>
    </div>
  );
}
