// The project's files: a tree that lists a folder only when it is opened and draws only the rows in
// view, so a project of many thousand files opens at once. Search, folder actions, the archive
// and drag-and-drop import live here.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { Entry } from "../native";
import { fileName, isAtOrBelow, parent } from "../page/paths";
import { isInArchive, useStore, type Store } from "../store";
import { entryIcon, Icon } from "./icons";
import { Dialog, Popover } from "./Dialog";
import { DamagedTag } from "./Damaged";

export const ROW_HEIGHT = 28;

export interface TreeRow {
  entry: Entry;
  depth: number;
  open: boolean;
}

const isFolderLike = (e: Entry) => e.kind !== "file";

// The rows the tree shows: every listed folder's visible entries, opened folders followed by theirs.
export function treeRows(
  listings: ReadonlyMap<string, Entry[]>,
  expanded: ReadonlySet<string>,
  visible: (e: Entry) => boolean,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (folder: string, depth: number) => {
    for (const entry of listings.get(folder) ?? []) {
      if (!visible(entry)) continue;
      const open = isFolderLike(entry) && expanded.has(entry.path);
      rows.push({ entry, depth, open });
      if (open) walk(entry.path, depth + 1);
    }
  };
  walk("", 0);
  return rows;
}

// The slice of rows to draw for a scroll position, with a few rows to spare on each side.
export function windowOf(count: number, scrollTop: number, height: number, spare = 8): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - spare);
  const last = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT) + spare);
  return [first, last];
}

type DialogState =
  | { kind: "rename"; entry: Entry }
  | { kind: "move"; entry: Entry }
  | { kind: "new-folder"; parent: string }
  | { kind: "delete"; entry: Entry }
  | { kind: "empty-archive" };

function useSearch(store: Store, query: string) {
  const [results, setResults] = useState<Entry[] | null>(null);
  const settings = store.settings.value;
  const changes = store.changeTick.value;
  useEffect(() => {
    const q = query.trim();
    if (!q) {
      setResults(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      store.native
        .request("search", {
          query: q,
          includeHidden: settings.show_hidden_files,
          includeArchive: settings.show_archive,
        })
        .then(
          (found) => live && setResults(found),
          (e: Error) => live && ((store.notice.value = e.message), setResults([])),
        );
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, settings.show_archive, settings.show_hidden_files, changes]);
  return results;
}

export function FilesPanel() {
  const store = useStore();
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(400);
  const [dropOver, setDropOver] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const search = useSearch(store, query);

  const rows = useMemo(
    () =>
      search
        ? search.map((entry) => ({ entry, depth: 0, open: false }))
        : treeRows(store.listings.value, store.expanded.value, (e) => store.visible(e)),
    [search, store.listings.value, store.expanded.value, store.settings.value],
  );

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight));
    observer.observe(el);
    setHeight(el.clientHeight);
    return () => observer.disconnect();
  }, []);

  // Follow the route: the open item is the selected row.
  const route = store.route.value;
  useEffect(() => {
    if (route.view === "item") setSelected(route.path);
  }, [route]);

  const [first, last] = windowOf(rows.length, scrollTop, height);
  const selectedIndex = rows.findIndex((r) => r.entry.path === selected);

  const focusRow = (index: number, stillWanted: () => boolean = () => true) => {
    const row = rows[index];
    if (!row) return;
    setSelected(row.entry.path);
    const el = scroller.current;
    if (el) {
      const top = index * ROW_HEIGHT;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
    }
    requestAnimationFrame(
      () =>
        stillWanted() &&
        scroller.current?.querySelector<HTMLElement>(`[data-row="${CSS.escape(row.entry.path)}"]`)?.focus(),
    );
  };

  // What a rename, move or new folder made takes the focus once its row is listed, unless the
  // person has gone on elsewhere meanwhile (a row that stays out of view is given up too).
  const [focusWhenListed, setFocusWhenListed] = useState<string | null>(null);
  useEffect(() => {
    if (focusWhenListed === null) return;
    const free = () => {
      const here = document.activeElement;
      return (
        (!here || here === document.body || !!scroller.current?.parentElement?.contains(here)) &&
        !document.querySelector("[role=menu], [role=dialog]")
      );
    };
    if (!free()) return setFocusWhenListed(null);
    const index = rows.findIndex((r) => r.entry.path === focusWhenListed);
    if (index >= 0) {
      setFocusWhenListed(null);
      focusRow(index, free);
      return;
    }
    const giveUp = setTimeout(() => setFocusWhenListed(null), 2000);
    return () => clearTimeout(giveUp);
  }, [rows, focusWhenListed]);

  const run = async (work: Promise<unknown>, done?: string) => {
    const answer = await store.guard(work);
    if (answer !== undefined && done) store.notice.value = done;
    return answer;
  };

  const act = (entry: Entry, action: string) => {
    setMenuFor(null);
    switch (action) {
      case "open":
        return store.openItem(entry.path, entry.kind);
      case "rename":
        return setDialog({ kind: "rename", entry });
      case "move":
        return setDialog({ kind: "move", entry });
      case "duplicate":
        return void run(store.native.request("duplicate", { path: entry.path }), `Duplicated ${entry.name}`);
      case "archive":
        return void archive(store, entry);
      case "restore":
        return void run(store.native.request("restore", { path: entry.path })).then((landed) => {
          if (typeof landed === "string") store.notice.value = `Restored to ${landed}`;
        });
      case "delete":
        return setDialog({ kind: "delete", entry });
      case "reveal":
        return void run(store.native.fsReveal(entry.path));
      case "new-folder":
        return setDialog({ kind: "new-folder", parent: isFolderLike(entry) ? entry.path : parent(entry.path) });
      case "empty-archive":
        return setDialog({ kind: "empty-archive" });
    }
  };

  const onRowKey = (e: KeyboardEvent, index: number) => {
    const row = rows[index]!;
    const entry = row.entry;
    if (e.key === "ArrowDown") focusRow(Math.min(rows.length - 1, index + 1));
    else if (e.key === "ArrowUp") focusRow(Math.max(0, index - 1));
    else if (e.key === "Home") focusRow(0);
    else if (e.key === "End") focusRow(rows.length - 1);
    else if (e.key === "ArrowRight" && isFolderLike(entry) && !search) {
      if (!row.open) store.expand(entry.path, true);
      else focusRow(index + 1);
    } else if (e.key === "ArrowLeft" && !search) {
      if (row.open) store.expand(entry.path, false);
      else {
        const up = rows.findIndex((r) => r.entry.path === parent(entry.path));
        if (up >= 0 && parent(entry.path) !== "") focusRow(up);
      }
    } else if (e.key === "Enter") act(entry, "open");
    else if (e.key === "F2") act(entry, "rename");
    else if (e.key === "Delete" && isInArchive(entry.path)) act(entry, "delete");
    else if (e.key === "Delete") {
      // The focus goes on to the row that takes the archived one's place.
      const after = rows.findIndex((r, i) => i > index && !isAtOrBelow(r.entry.path, entry.path));
      const next = after >= 0 ? after : index - 1;
      void archive(store, entry).then((done) => done && focusRow(next));
    } else if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) setMenuFor(entry.path);
    else if (!(isUndoKey(e) && store.undoNotice())) return;
    e.preventDefault();
  };

  const dropFolder = (entry: Entry | null) =>
    entry === null ? "" : isFolderLike(entry) ? entry.path : parent(entry.path);

  return (
    <section class="files-panel" aria-label="Files">
      <div class="files-tools">
        <label class="search">
          <Icon name="search" />
          <input
            id="file-search"
            type="search"
            placeholder="Search files"
            value={query}
            onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") setQuery("");
              if (e.key === "ArrowDown" && rows.length) {
                e.preventDefault();
                focusRow(0);
              }
            }}
            aria-label="Search files (Ctrl+F)"
          />
        </label>
        <button
          class="icon-button"
          title="New folder"
          aria-label="New folder"
          onClick={() => setDialog({ kind: "new-folder", parent: store.importFolder() })}
        >
          <Icon name="plus" />
        </button>
      </div>
      {search && search.length === 0 ? <p class="muted empty-note">Nothing is named like that.</p> : null}
      <div
        class={`tree${dropOver === "" ? " drop-over" : ""}`}
        ref={scroller}
        role="tree"
        aria-label={search ? "Search results" : "Project files"}
        onScroll={(e) => setScrollTop((e.target as HTMLElement).scrollTop)}
        onDragOver={(e) => {
          e.preventDefault();
          if (!(e.target as HTMLElement).closest("[data-row]")) {
            store.dropTarget = "";
            setDropOver("");
          }
        }}
        onDragLeave={() => setDropOver(null)}
        onDrop={(e) => {
          e.preventDefault();
          setDropOver(null);
          const moved = e.dataTransfer?.getData("application/x-corvalen-path");
          if (moved) void run(store.native.request("move", { path: moved, folder: "" }));
        }}
      >
        <div class="tree-space" style={{ height: `${rows.length * ROW_HEIGHT}px` }}>
          {rows.slice(first, last).map((row, i) => {
            const index = first + i;
            const { entry } = row;
            const folderLike = isFolderLike(entry);
            const target = dropFolder(entry);
            return (
              <div
                key={entry.path}
                class={`tree-row${entry.path === selected ? " selected" : ""}${dropOver === target && folderLike ? " drop-over" : ""}${entry.hidden ? " hidden-entry" : ""}`}
                style={{ top: `${index * ROW_HEIGHT}px`, paddingLeft: `${8 + row.depth * 16}px` }}
                role="treeitem"
                aria-level={row.depth + 1}
                aria-expanded={folderLike && !search ? row.open : undefined}
                aria-selected={entry.path === selected}
                tabIndex={entry.path === selected || (selectedIndex < 0 && index === 0) ? 0 : -1}
                data-row={entry.path}
                title={entry.path}
                draggable
                onDragStart={(e) => e.dataTransfer?.setData("application/x-corvalen-path", entry.path)}
                onDragOver={(e) => {
                  e.preventDefault();
                  store.dropTarget = target;
                  setDropOver(target);
                }}
                onDrop={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  setDropOver(null);
                  const moved = e.dataTransfer?.getData("application/x-corvalen-path");
                  if (moved && !isAtOrBelow(target, moved) && parent(moved) !== target)
                    void run(store.native.request("move", { path: moved, folder: target }));
                }}
                onClick={() => {
                  setSelected(entry.path);
                  store.openItem(entry.path, entry.kind);
                }}
                onDblClick={() => folderLike && store.expand(entry.path, !row.open)}
                onKeyDown={(e) => onRowKey(e, index)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenuFor(entry.path);
                }}
              >
                {folderLike && !search ? (
                  <button
                    class={`chevron${row.open ? " open" : ""}`}
                    tabIndex={-1}
                    aria-label={row.open ? "Close folder" : "Open folder"}
                    onClick={(e) => {
                      e.stopPropagation();
                      store.expand(entry.path, !row.open);
                    }}
                  >
                    <Icon name="chevron" />
                  </button>
                ) : (
                  <span class="chevron-space" />
                )}
                <Icon name={entryIcon(entry)} />
                <span class="tree-name">{entry.name}</span>
                {search ? <span class="tree-path muted">{parent(entry.path)}</span> : null}
                {entry.kind === "folder" ? <DamagedTag folder={entry.path} /> : null}
                {entry.review ? (
                  <span class="tag review-tag" title="An agent's change waits for you">
                    review
                  </span>
                ) : null}
                <button
                  class="icon-button row-more"
                  tabIndex={-1}
                  aria-label={`Actions for ${entry.name}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    setMenuFor(menuFor === entry.path ? null : entry.path);
                  }}
                >
                  ⋯
                </button>
                {menuFor === entry.path ? (
                  <RowMenu entry={entry} onAction={(a) => act(entry, a)} onClose={() => setMenuFor(null)} />
                ) : null}
              </div>
            );
          })}
        </div>
      </div>
      {dialog ? (
        <FileDialog state={dialog} onClose={() => setDialog(null)} onMade={setFocusWhenListed} run={run} />
      ) : null}
    </section>
  );
}

const isUndoKey = (e: KeyboardEvent) => (e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "z";

// Archiving is said in a notice whose Undo puts the item back where it was (and open again, if it
// was open).
async function archive(store: Store, entry: Entry): Promise<boolean> {
  const wasOpen = store.routeAffected(entry.path);
  const archived = await store.guard(store.native.request("archive", { path: entry.path }));
  if (archived === undefined) return false;
  if (wasOpen) store.route.value = { view: "home" };
  store.notify(`Archived ${entry.name}`, async () => {
    const landed = await store.guard(store.native.request("restore", { path: archived }));
    if (landed === undefined) return;
    store.notify(`Restored ${fileName(landed)}`);
    if (wasOpen) await store.openPath(landed);
  });
  return true;
}

function RowMenu({
  entry,
  onAction,
  onClose,
}: {
  entry: Entry;
  onAction: (action: string) => void;
  onClose: () => void;
}) {
  const archived = isInArchive(entry.path);
  const items: Array<[string, string]> = archived
    ? [
        ["open", "Open"],
        ["restore", "Restore"],
        ["duplicate", "Duplicate"],
        ["reveal", "Show in file manager"],
        ["delete", "Delete permanently…"],
      ]
    : entry.path === ".archive"
      ? [
          ["open", "Open"],
          ["reveal", "Show in file manager"],
          ["empty-archive", "Empty the archive…"],
        ]
      : [
          ["open", "Open"],
          ["rename", "Rename…"],
          ["move", "Move to…"],
          ["duplicate", "Duplicate"],
          ["new-folder", "New folder…"],
          ["reveal", "Show in file manager"],
          ["archive", "Archive"],
        ];
  const anchor = document.querySelector<HTMLElement>(`[data-row="${CSS.escape(entry.path)}"]`);
  return (
    <Popover anchor={anchor} onClose={onClose} label={`Actions for ${entry.name}`}>
      {items.map(([action, label]) => (
        <button
          role="menuitem"
          key={action}
          class={action === "delete" || action === "empty-archive" ? "danger-text" : ""}
          onClick={() => onAction(action)}
        >
          {label}
        </button>
      ))}
    </Popover>
  );
}

function FileDialog({
  state,
  onClose,
  onMade,
  run,
}: {
  state: DialogState;
  onClose: () => void;
  onMade: (path: string) => void;
  run: (work: Promise<unknown>, done?: string) => Promise<unknown>;
}) {
  const store = useStore();
  const initial = state.kind === "rename" ? state.entry.name : state.kind === "move" ? parent(state.entry.path) : "";
  const [value, setValue] = useState(initial);
  const submit = async () => {
    let answer: unknown;
    switch (state.kind) {
      case "rename":
        answer = await run(store.native.request("rename", { path: state.entry.path, name: value }));
        if (typeof answer === "string" && store.routeAffected(state.entry.path)) void store.openPath(answer);
        break;
      case "move":
        answer = await run(store.native.request("move", { path: state.entry.path, folder: value.trim() }));
        if (typeof answer === "string" && store.routeAffected(state.entry.path)) void store.openPath(answer);
        break;
      case "new-folder":
        answer = await run(store.native.request("createFolder", { parent: state.parent, name: value }));
        if (typeof answer === "string") store.expand(state.parent, true);
        break;
      case "delete":
        answer = await run(
          store.native.request("deletePermanently", { path: state.entry.path }),
          `Deleted ${state.entry.name} for good`,
        );
        break;
      case "empty-archive":
        answer = await run(store.native.request("emptyArchive", {}));
        if (typeof answer === "number")
          store.notice.value =
            answer === 0
              ? "The archive was already empty"
              : `Deleted ${answer} archived ${answer === 1 ? "item" : "items"} for good`;
        break;
    }
    if (typeof answer === "string") onMade(answer);
    if (answer !== undefined) onClose();
  };
  if (state.kind === "delete" || state.kind === "empty-archive") {
    return (
      <Dialog
        title={state.kind === "delete" ? `Delete ${state.entry.name} for good?` : "Empty the archive?"}
        onClose={onClose}
        actions={
          <>
            <button onClick={onClose}>Cancel</button>
            <button class="danger" onClick={() => void submit()} data-autofocus>
              Delete for good
            </button>
          </>
        }
      >
        <p>
          {state.kind === "delete"
            ? "It is removed from the archive and from the disk. This cannot be undone."
            : "Everything in the archive is removed from the disk. This cannot be undone."}
        </p>
      </Dialog>
    );
  }
  const title =
    state.kind === "rename"
      ? `Rename ${state.entry.name}`
      : state.kind === "move"
        ? `Move ${state.entry.name} to a folder`
        : `New folder in ${state.parent || "the project folder"}`;
  const folders = [...store.listings.value.values()]
    .flat()
    .filter((e) => e.kind === "folder" && !isInArchive(e.path) && e.path !== ".archive");
  return (
    <Dialog
      title={title}
      onClose={onClose}
      actions={
        <>
          <button onClick={onClose}>Cancel</button>
          <button class="primary" type="submit" form="file-dialog-form">
            {state.kind === "rename" ? "Rename" : state.kind === "move" ? "Move" : "Create"}
          </button>
        </>
      }
    >
      <form
        id="file-dialog-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <input
          class="text-input"
          value={value}
          data-autofocus
          list={state.kind === "move" ? "known-folders" : undefined}
          aria-label={state.kind === "move" ? "Folder path (empty for the project folder)" : "Name"}
          placeholder={state.kind === "move" ? "Project folder" : "Name"}
          onInput={(e) => setValue((e.target as HTMLInputElement).value)}
          onFocus={(e) => {
            const input = e.target as HTMLInputElement;
            const dot = input.value.lastIndexOf(".");
            if (state.kind === "rename" && dot > 0) input.setSelectionRange(0, dot);
          }}
        />
        {state.kind === "move" ? (
          <datalist id="known-folders">
            {folders.map((f) => (
              <option value={f.path} key={f.path} />
            ))}
          </datalist>
        ) : null}
      </form>
      {state.kind === "move" ? (
        <p class="muted">
          A folder path inside the project; empty for the project folder. {fileName(state.entry.path)} keeps its name.
        </p>
      ) : null}
    </Dialog>
  );
}
