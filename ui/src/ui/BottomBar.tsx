// Long work (exports, imports) with its progress and a way to the result; short notices too.

import { useEffect } from "preact/hooks";
import { useStore } from "../store";

export function BottomBar() {
  const store = useStore();
  const tasks = store.tasks.value;
  const notice = store.notice.value;
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => (store.notice.value = null), 6000);
    return () => clearTimeout(timer);
  }, [notice]);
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
        <div class="notice" role="status">
          <span>{notice}</span>
          <button class="icon-button" aria-label="Dismiss" onClick={() => (store.notice.value = null)}>
            ×
          </button>
        </div>
      ) : null}
    </footer>
  );
}
