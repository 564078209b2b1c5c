// An agent's edit waiting for the person: Keep and Revert for the whole file, and the edit as
// tracked changes of its text, word by word (the source form of a page, and any other text file).

import { useRef, useState } from "preact/hooks";
import { keepKeysInside, useFocusInside } from "./Dialog";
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

// Keep and Revert (asked once more) for a file under review; `onDone` tells the view to read it
// again. The window draws a new one for each path, so a question never carries over.
export function ReviewActions({ path, onDone }: { path: string; onDone: () => void }) {
  const store = useStore();
  const [busy, setBusy] = useState(false);
  const [confirmRevert, setConfirmRevert] = useState(false);
  const revertButton = useRef<HTMLButtonElement>(null);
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
      store.reviewEnded(path);
    }
  };
  return (
    <>
      <button class="primary" disabled={busy} onClick={() => void act("keepChanges")}>
        Keep
      </button>
      {confirmRevert ? (
        <RevertQuestion
          busy={busy}
          opener={revertButton.current}
          onRevert={() => void act("revertChanges")}
          onCancel={() => setConfirmRevert(false)}
        />
      ) : null}
      {/* Hidden rather than gone while the question stands, so the focus can come back to it. */}
      <button ref={revertButton} hidden={confirmRevert} disabled={busy} onClick={() => setConfirmRevert(true)}>
        Revert…
      </button>
    </>
  );
}

// The question before a revert, in the bar: it takes the focus like a dialog, keeps Tab among its
// buttons and closes on Escape, giving the focus back to the Revert… button.
function RevertQuestion({
  busy,
  opener,
  onRevert,
  onCancel,
}: {
  busy: boolean;
  opener: HTMLElement | null;
  onRevert: () => void;
  onCancel: () => void;
}) {
  const box = useRef<HTMLSpanElement>(null);
  useFocusInside(box, { fallback: opener });
  return (
    <span
      class="revert-question"
      role="group"
      aria-label="Revert the agent's changes"
      tabIndex={-1}
      ref={box}
      onKeyDown={(e) => keepKeysInside(e, e.currentTarget, onCancel)}
    >
      <span>Put back the text from before?</span>
      <button class="danger" disabled={busy} onClick={onRevert}>
        Revert
      </button>
      <button disabled={busy} onClick={onCancel}>
        Cancel
      </button>
    </span>
  );
}

// Shown for a text file that is not a page, which has no rendered form to mark.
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
  const marks = wordMarks(baseline, current);
  const counts = changeCounts(marks);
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
        <ReviewActions path={path} onDone={onDone} />
      </header>
      {baseline === current ? (
        <p class="muted">The file is back to its text from before; keep or revert to close the review.</p>
      ) : (
        <TrackedChanges marks={marks} />
      )}
    </section>
  );
}
