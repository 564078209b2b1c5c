// The window: sidebar, the open project's pages and files, the main area, the bottom bar.

import { useEffect } from "preact/hooks";
import { useStore } from "../store";
import { BottomBar } from "./BottomBar";
import { FilesPanel } from "./FilesPanel";
import { FullScreen } from "./FullScreen";
import { Icon } from "./icons";
import { ItemView } from "./ItemView";
import { PageList } from "./PageList";
import { isTyping } from "./PageView";
import { AGENT_NAMES, SettingsView } from "./SettingsView";
import { Sidebar } from "./Sidebar";

function focusFirst(selector: string) {
  document.querySelector<HTMLElement>(selector)?.focus();
}

export function useShortcuts() {
  const store = useStore();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key === "b") store.sidebarOpen.value = !store.sidebarOpen.value;
      else if (mod && e.key === "e") store.filesOpen.value = !store.filesOpen.value;
      else if (mod && e.key === ",") store.openSettings();
      else if (mod && (e.key === "f" || e.key === "k")) {
        store.filesOpen.value = true;
        requestAnimationFrame(() => focusFirst("#file-search"));
      } else if (mod && e.key === "1") focusFirst('[data-nav="projects"][aria-current="true"], [data-nav="projects"]');
      else if (mod && e.key === "2") focusFirst('[data-nav="pages"][aria-current="page"], [data-nav="pages"]');
      else if (mod && e.key === "3") {
        store.filesOpen.value = true;
        requestAnimationFrame(() => focusFirst('.tree [tabindex="0"]'));
      } else if (!mod && !e.altKey && !isTyping(e) && (e.key === "j" || e.key === "k")) {
        // Step through the pages from anywhere outside a text field.
        const pages = store.pages.value?.pages ?? [];
        const route = store.route.value;
        const at = route.view === "item" ? pages.findIndex((p) => p.entry.path === route.path) : -1;
        const next = pages[Math.min(pages.length - 1, Math.max(0, at + (e.key === "j" ? 1 : -1)))];
        if (next) store.openItem(next.entry.path, next.entry.kind);
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

function Main() {
  const store = useStore();
  const route = store.route.value;
  if (route.view === "settings") return <SettingsView />;
  if (route.view === "item")
    return (
      <ItemView path={route.path} kind={route.kind} scene={route.scene} key={`${store.root.value}|${route.path}`} />
    );
  const project = store.current.value;
  const pages = store.pages.value;
  // A folder with no pages at all shows its files, and says once that it is not a project yet.
  if (project && pages && !pages.setUp && pages.pages.length === 0)
    return <ItemView path="" kind="folder" key={project.root} />;
  return (
    <div class="card welcome">
      {project ? (
        <>
          <h1>{project.title ?? project.name}</h1>
          <p class="muted">Choose a page on the left to read it.</p>
        </>
      ) : (
        <>
          <h1>No project open</h1>
          <p class="muted">
            Open a project from the list, drop its folder on the sidebar, or ask an agent to create one.
          </p>
          <LinkHint />
        </>
      )}
    </div>
  );
}

// Whether an agent app can reach this window yet, and where to link one if none can.
function LinkHint() {
  const store = useStore();
  useEffect(() => {
    // Without the list the sentence on linking stands, which is true whatever the apps are.
    if (store.agents.value === null)
      store.native.agentSetups().then(
        (list) => (store.agents.value = list),
        () => undefined,
      );
  }, []);
  const linked = (store.agents.value ?? []).filter((s) => s.link === "linked").map((s) => AGENT_NAMES[s.agent]);
  if (linked.length)
    return (
      <p class="muted">
        Linked to {new Intl.ListFormat("en").format(linked)}: ask an agent there for a project. An app that was running
        when you linked it needs a restart first.
      </p>
    );
  return (
    <p class="muted">
      An agent app reaches this window once it is linked: open{" "}
      <button class="link" onClick={() => store.openSettings()}>
        Settings
      </button>
      , press Link beside the app, then restart the app.
    </p>
  );
}

// Something dragged over any other part of the window lands in no particular place; the sidebar's
// drop zone and the files panel name theirs as the drag passes over them.
function useDropTargets() {
  const store = useStore();
  useEffect(() => {
    const forget = () => (store.dropTarget = null);
    const allow = (e: DragEvent) => e.preventDefault();
    window.addEventListener("dragover", forget, true);
    window.addEventListener("dragover", allow);
    window.addEventListener("drop", allow);
    return () => {
      window.removeEventListener("dragover", forget, true);
      window.removeEventListener("dragover", allow);
      window.removeEventListener("drop", allow);
    };
  }, []);
}

export function App() {
  const store = useStore();
  useShortcuts();
  useDropTargets();
  const project = store.current.value;
  const sidebar = store.sidebarOpen.value;
  const files = store.filesOpen.value;
  return (
    <div class={`app${sidebar ? "" : " sidebar-closed"}${project ? "" : " no-project"}`}>
      <a class="skip-link" href="#main" onClick={(e) => (e.preventDefault(), focusFirst("#main"))}>
        Skip to the page
      </a>
      {sidebar ? <Sidebar /> : null}
      {project ? (
        <div class={`project-column${files ? " with-files" : ""}`}>
          <PageList />
          {files ? <FilesPanel /> : null}
        </div>
      ) : null}
      <main id="main" class="main" tabIndex={-1}>
        <div class="toolbar">
          <button
            class="icon-button"
            aria-label={sidebar ? "Hide the projects (Ctrl+B)" : "Show the projects (Ctrl+B)"}
            aria-pressed={sidebar}
            onClick={() => (store.sidebarOpen.value = !sidebar)}
          >
            <Icon name="sidebar" />
          </button>
          {project ? (
            <button
              class="icon-button"
              aria-label={files ? "Hide the files (Ctrl+E)" : "Show the files (Ctrl+E)"}
              aria-pressed={files}
              onClick={() => (store.filesOpen.value = !files)}
            >
              <Icon name="files" />
            </button>
          ) : null}
        </div>
        <div class="main-scroll">
          <Main />
        </div>
      </main>
      <BottomBar />
      <FullScreen />
    </div>
  );
}
