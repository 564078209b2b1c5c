// An agent's edit of a text file as tracked changes against the text before it, word by word,
// with Keep and Revert for the whole file.

import { useEffect, useState } from "preact/hooks";
import { fileName } from "../page/paths";
import { useStore } from "../store";
import { changeCounts, wordMarks, type Mark } from "../util/changes";

export function TrackedChanges({ marks }: { marks: Mark[] }) {
  return (
    <pre class="tracked" aria-label="Tracked changes">
      {marks.map((m, i) =>
        m.kind === "inserted" ? (
          <ins key={i}>{m.text}</ins>
        ) : m.kind === "deleted" ? (
          <del key={i}>{m.text}</del>
        ) : (
          <span key={i}>{m.text}</span>
        ),
      )}
    </pre>
  );
}

// Shown above a file that waits for review; `onDone` tells the view to read the file again.
export function ReviewPanel({
  path,
  baseline,
  current,
  onDone,
}: {
  path: string;
  baseline: string;
  current: string;
  onDone: () => void;
}) {
  const store = useStore();
  const [busy, setBusy] = useState(false);
  const [confirmRevert, setConfirmRevert] = useState(false);
  const marks = wordMarks(baseline, current);
  const counts = changeCounts(marks);
  useEffect(() => setConfirmRevert(false), [path]);
  const act = async (tag: "keepChanges" | "revertChanges") => {
    setBusy(true);
    const done = await store.guard(store.native.request(tag, { path }));
    setBusy(false);
    setConfirmRevert(false);
    if (done !== undefined) {
      store.notice.value =
        tag === "keepChanges"
          ? `Kept the agent's changes to ${fileName(path)}`
          : `Reverted ${fileName(path)} to its text before the agent's changes`;
      onDone();
      void store.loadPages();
      void store.loadListing(path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");
    }
  };
  return (
    <section class="review" aria-label="Agent changes">
      <header class="review-bar">
        <div>
          <strong>An agent changed this file</strong>
          <span class="muted">
            {" "}
            {counts.inserted} {counts.inserted === 1 ? "word" : "words"} added, {counts.deleted} removed
          </span>
        </div>
        <span class="spacer" />
        <button class="primary" disabled={busy} onClick={() => void act("keepChanges")}>
          Keep
        </button>
        {confirmRevert ? (
          <>
            <span>Put back the text from before?</span>
            <button class="danger" disabled={busy} onClick={() => void act("revertChanges")}>
              Revert
            </button>
            <button disabled={busy} onClick={() => setConfirmRevert(false)}>
              Cancel
            </button>
          </>
        ) : (
          <button disabled={busy} onClick={() => setConfirmRevert(true)}>
            Revert…
          </button>
        )}
      </header>
      {baseline === current ? (
        <p class="muted">The file is back to its text from before; keep or revert to close the review.</p>
      ) : (
        <TrackedChanges marks={marks} />
      )}
    </section>
  );
}
