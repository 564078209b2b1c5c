// Long work (exports, imports) with its progress and a way to the result; short notices too.

import { useEffect, useState } from "preact/hooks";
import { useStore } from "../store";

// A notice goes by itself, later when it offers an undo, and not while the pointer or the focus
// is on it.
const NOTICE_MS = 6000;
const UNDO_MS = 15000;

export function BottomBar() {
  const store = useStore();
  const tasks = store.tasks.value;
  const notice = store.notice.value;
  const undo = notice !== null && store.noticeUndo.value?.notice === notice;
  const [held, setHeld] = useState(false);
  useEffect(() => setHeld(false), [notice]);
  useEffect(() => {
    if (!notice || held) return;
    const timer = setTimeout(() => (store.notice.value = null), undo ? UNDO_MS : NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice, held]);
  useEffect(() => {
    const finished = tasks.filter((t) => t.state === "done");
    if (!finished.length) return;
    const timer = setTimeout(() => finished.forEach((t) => store.dismissTask(t.id)), 15000);
    return () => clearTimeout(timer);
  }, [tasks]);
  return (
    <footer class="bottom-bar" aria-label="Progress">
      {tasks.map((t) => (
        <div class={`task task-${t.state}`} key={t.id} role={t.state === "failed" ? "alert" : "status"}>
          <span class="task-label">{t.state === "running" ? t.label : t.message}</span>
          {t.state === "running" ? <progress max={1} value={t.fraction ?? undefined} aria-label={t.label} /> : null}
          {t.state === "running" && t.fraction !== null ? (
            <span class="muted">{Math.round(t.fraction * 100)}%</span>
          ) : null}
          {t.state === "done" && t.result ? (
            <>
              <button class="small" onClick={() => void store.openPath(t.result!)}>
                Open
              </button>
              <button class="small" onClick={() => void store.guard(store.native.fsReveal(t.result!))}>
                Show in file manager
              </button>
            </>
          ) : null}
          {t.state !== "running" ? (
            <button class="icon-button" aria-label="Dismiss" onClick={() => store.dismissTask(t.id)}>
              ×
            </button>
          ) : null}
        </div>
      ))}
      {notice ? (
        <div
          class="notice"
          role="status"
          onMouseEnter={() => setHeld(true)}
          onMouseLeave={() => setHeld(false)}
          onFocusIn={() => setHeld(true)}
          onFocusOut={() => setHeld(false)}
        >
          <span>{notice}</span>
          {undo ? (
            <button class="small" onClick={() => store.undoNotice()} title="Undo (Ctrl+Z in the files)">
              Undo
            </button>
          ) : null}
          <button class="icon-button" aria-label="Dismiss" onClick={() => (store.notice.value = null)}>
            ×
          </button>
        </div>
      ) : null}
    </footer>
  );
}
