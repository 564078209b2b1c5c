// The window's state: what the native side told us, held in signals so every screen follows it
// without reloading. Changes on disk arrive as "fs-changed" and update only what they touch.

import { batch, computed, signal } from "@preact/signals";
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { AgentSetup, Entry, EntryKind, McpStatus, Native, Pages, ProjectInfo, Settings, ShowPath } from "./native";
import { failureText } from "./native";
import { ancestors, fileName, isAtOrBelow, parent } from "./page/paths";

export type Route =
  { view: "home" } | { view: "settings" } | { view: "item"; path: string; kind: EntryKind; scene?: string };

export interface Task {
  id: number;
  label: string;
  fraction: number | null; // null while the length is unknown
  state: "running" | "done" | "failed";
  message?: string;
  result?: string; // a project path to reveal
  source?: string; // the timeline an export renders
}

export const NO_SETTINGS: Settings = { group_projects: false, show_hidden_files: false, show_archive: false };
const ARCHIVE = ".archive";

export function isInArchive(path: string): boolean {
  return path.startsWith(ARCHIVE + "/") && path.length > ARCHIVE.length + 1;
}

export class Store {
  readonly settings = signal<Settings>(NO_SETTINGS);
  readonly settingsRevision = signal(-1);
  readonly projects = signal<ProjectInfo[]>([]);
  readonly current = signal<ProjectInfo | null>(null);
  readonly pages = signal<Pages | null>(null);
  readonly route = signal<Route>({ view: "home" });
  readonly mcp = signal<McpStatus>({ listening: false });
  readonly agents = signal<AgentSetup[] | null>(null);
  readonly tasks = signal<Task[]>([]);
  readonly notice = signal<string | null>(null);
  // The way back from what the notice reports (an archived item's restore); it goes with its notice.
  readonly noticeUndo = signal<{ notice: string; undo: () => Promise<unknown> } | null>(null);
  readonly fullScreen = signal<string | null>(null);
  readonly sidebarOpen = signal(true);
  readonly filesOpen = signal(true);
  // Folder path -> its listing, for the folders the files panel has opened.
  readonly listings = signal<ReadonlyMap<string, Entry[]>>(new Map());
  readonly expanded = signal<ReadonlySet<string>>(new Set([""]));
  // Bumped for each project path that changed on disk, so views reload it and media get a new URL.
  readonly versions = signal<ReadonlyMap<string, number>>(new Map());
  // Counts the change reports, for views that follow the whole project (search results).
  readonly changeTick = signal(0);
  // The folder a drop would land in, while something is dragged over the files panel; "sidebar"
  // while it is over the sidebar's drop zone.
  dropTarget: string | null = null;
  private changeCounter = 0;
  private readonly listingAsked = new Map<string, number>();
  private taskCounter = 0;
  private unlisten: Array<() => void> = [];

  readonly root = computed(() => this.current.value?.root ?? null);

  constructor(readonly native: Native) {}

  // ---- start and events ----

  async start(): Promise<void> {
    const n = this.native;
    this.unlisten.push(
      n.on("project-opened", (info) => void this.opened(info)),
      n.on("projects-changed", () => void this.loadProjects()),
      n.on("fs-changed", ({ paths }) => this.changed(paths)),
      n.on("show-path", (show) => this.show(show)),
      n.on("export-progress", ({ path, fraction }) => this.exportProgress(path, fraction)),
      n.on("mcp-status", (status) => (this.mcp.value = status)),
      n.on("settings", (saved) => this.applySettings(saved.settings, saved.revision)),
      n.on("files-dropped", ({ paths }) => void this.dropped(paths)),
    );
    await Promise.all([
      // A "settings" event that arrived meanwhile is newer than what the file said.
      this.guard(n.settings().then((s) => this.settingsRevision.value < 0 && this.applySettings(s ?? NO_SETTINGS, -1))),
      this.guard(n.mcpStatus().then((s) => (this.mcp.value = s))),
      this.loadProjects(),
      this.guard(n.projectCurrent().then((info) => (info ? this.opened(info) : undefined))),
    ]);
  }

  stop(): void {
    for (const off of this.unlisten.splice(0)) off();
    if (this.projectsTimer !== null) clearTimeout(this.projectsTimer);
  }

  // Runs a call, showing its failure text instead of throwing.
  async guard<T>(work: Promise<T>): Promise<T | undefined> {
    try {
      return await work;
    } catch (failure) {
      this.notice.value = failureText(failure);
      return undefined;
    }
  }

  notify(text: string, undo?: () => Promise<unknown>): void {
    batch(() => {
      this.notice.value = text;
      this.noticeUndo.value = undo ? { notice: text, undo } : null;
    });
  }

  // Runs the undo of the notice shown, once; false when it offers none.
  undoNotice(): boolean {
    const offer = this.noticeUndo.value;
    if (!offer || offer.notice !== this.notice.value) return false;
    this.noticeUndo.value = null;
    void offer.undo();
    return true;
  }

  private applySettings(settings: Settings, revision: number): void {
    if (revision < this.settingsRevision.value) return; // an older answer arriving late
    const before = this.settings.value;
    batch(() => {
      this.settings.value = settings;
      this.settingsRevision.value = revision;
    });
    if (before.show_archive !== settings.show_archive || before.show_hidden_files !== settings.show_hidden_files) {
      void this.reloadListings();
    }
  }

  async loadProjects(): Promise<void> {
    const list = await this.guard(this.native.projectList());
    if (list) this.projects.value = list;
  }

  // The open answer and the "project-opened" event both report one opening; the second is
  // passed over.
  private lastOpened = { root: "", at: 0 };

  private async opened(info: ProjectInfo): Promise<void> {
    const now = Date.now();
    if (this.lastOpened.root === info.root && now - this.lastOpened.at < 1000) return;
    this.lastOpened = { root: info.root, at: now };
    const same = this.current.value?.root === info.root;
    batch(() => {
      this.current.value = info;
      if (!same) {
        this.pages.value = null;
        this.listings.value = new Map();
        this.expanded.value = new Set([""]);
        this.route.value = { view: "home" };
      }
    });
    await Promise.all([this.loadPages(), this.loadListing(""), this.loadProjects()]);
    if (!same && this.route.value.view === "home") {
      const first = this.pages.value?.pages[0];
      if (first) this.openItem(first.entry.path, first.entry.kind);
    }
  }

  async openProject(path: string): Promise<boolean> {
    const info = await this.guard(this.native.projectOpen(path));
    if (!info) return false;
    await this.opened(info);
    return true;
  }

  async loadPages(): Promise<void> {
    if (!this.current.value) return;
    const pages = await this.guard(this.native.request("pages", {}));
    if (pages) this.pages.value = pages;
  }

  // ---- navigation ----

  openItem(path: string, kind: EntryKind, scene?: string): void {
    this.route.value = scene === undefined ? { view: "item", path, kind } : { view: "item", path, kind, scene };
  }

  openSettings(): void {
    this.route.value = { view: "settings" };
  }

  // Opens a project path whose kind is not known yet (a link in a page, an agent's request).
  async openPath(path: string, scene?: string): Promise<void> {
    const known = this.findEntry(path);
    if (known) return this.openItem(path, known.kind, scene);
    const listing = await this.guard(this.native.request("list", { path: parent(path) }));
    const entry = listing?.find((e) => e.path === path);
    if (entry) this.openItem(path, entry.kind, scene);
    else this.notice.value = `"${path}" is not in the project`;
  }

  findEntry(path: string): Entry | undefined {
    for (const page of this.pages.value?.pages ?? []) if (page.entry.path === path) return page.entry;
    return this.listings.value.get(parent(path))?.find((e) => e.path === path);
  }

  private show(show: ShowPath): void {
    if (show.fullScreen) {
      this.fullScreen.value = show.path;
      return;
    }
    // What the agent shows next is seen, not left behind a picture open full screen.
    this.fullScreen.value = null;
    void this.openPath(show.path, show.scene);
    // Open the folders down to it, so the files panel shows where it is.
    for (let folder = parent(show.path); folder !== ""; folder = parent(folder)) this.expand(folder, true);
    if (this.findEntry(show.path)?.kind === "folder") this.expand(show.path, true);
  }

  // ---- files ----

  async loadListing(folder: string): Promise<void> {
    if (!this.current.value) return;
    // Only the latest answer for a folder counts: an older one that arrives after it (asked
    // before a review ended, say) would bring back what has changed since.
    const asked = ++this.changeCounter;
    this.listingAsked.set(folder, asked);
    const entries = await this.native.request("list", { path: folder }).catch(() => null);
    if (this.listingAsked.get(folder) !== asked) return;
    const next = new Map(this.listings.value);
    if (entries) next.set(folder, entries);
    else next.delete(folder); // the folder went away
    this.listings.value = next;
  }

  // A review that ended clears its marks: the page list's and every folder's above the file.
  reviewEnded(path: string): void {
    void this.loadPages();
    for (const folder of ancestors(path)) if (this.listings.value.has(folder)) void this.loadListing(folder);
  }

  private async reloadListings(): Promise<void> {
    await Promise.all([...this.listings.value.keys()].map((folder) => this.loadListing(folder)));
  }

  expand(folder: string, open: boolean): void {
    const next = new Set(this.expanded.value);
    if (open) {
      next.add(folder);
      if (!this.listings.value.has(folder)) void this.loadListing(folder);
    } else next.delete(folder);
    this.expanded.value = next;
  }

  version(path: string): number {
    return Math.max(this.versions.value.get(path) ?? 0, this.everythingVersion.value);
  }

  assetUrl(path: string): string | null {
    const root = this.root.value;
    return root === null ? null : this.native.assetUrl(root, path, this.version(path));
  }

  // What changed on disk: reload the listings and pages that hold those paths and tell open views
  // through `versions`. An empty list means too many changes to name: reload everything shown.
  changed(paths: string[]): void {
    if (!this.current.value) return;
    const everything = paths.length === 0;
    const versions = new Map(this.versions.value);
    const folders = new Set<string>();
    for (const path of paths) {
      versions.set(path, ++this.changeCounter);
      // A changed file inside a timeline folder changes the folder's page as well, and every
      // folder above it may gain or lose its review mark.
      for (const folder of ancestors(path)) {
        versions.set(folder, ++this.changeCounter);
        folders.add(folder);
      }
      folders.add(path); // a folder whose contents were replaced
      // A folder's metadata.json makes it a timeline or a recording (or a damaged one): the
      // folder's own row changes with it.
      if (fileName(path) === "metadata.json") folders.add(parent(parent(path)));
    }
    batch(() => {
      this.changeTick.value++;
      this.versions.value = versions;
      if (everything) this.everythingVersion.value = ++this.changeCounter;
    });
    for (const folder of this.listings.value.keys()) {
      if (everything || folders.has(folder)) void this.loadListing(folder);
    }
    void this.loadPages();
    this.refreshProjectsSoon();
  }

  // The project list is costly to compute; bursts of changes ask for it once.
  private projectsTimer: ReturnType<typeof setTimeout> | null = null;
  refreshProjectsSoon(): void {
    if (this.projectsTimer !== null) return;
    this.projectsTimer = setTimeout(() => {
      this.projectsTimer = null;
      void this.loadProjects();
    }, 400);
  }

  readonly everythingVersion = signal(0);

  async dropped(paths: string[]): Promise<void> {
    if (paths.length === 0) return;
    const target = this.dropTarget;
    this.dropTarget = null;
    if (target === "sidebar" || !this.current.value) {
      for (const path of paths) await this.openProject(path);
      return;
    }
    await this.importFiles(paths, target ?? this.importFolder());
  }

  // Where dropped files go when the drop named no folder: the folder of what is open, else the top.
  importFolder(): string {
    const route = this.route.value;
    if (route.view !== "item") return "";
    return route.kind === "folder" ? route.path : parent(route.path);
  }

  async importFiles(sources: string[], folder: string): Promise<void> {
    const noun = sources.length === 1 ? `"${fileName(sources[0]!)}"` : `${sources.length} items`;
    const task = this.startTask(`Importing ${noun}${folder ? ` into ${folder}` : ""}`);
    try {
      const landed = await this.native.fsImport(sources, folder);
      this.finishTask(task, "done", `Imported ${noun}`, landed[0]);
      this.expand(folder, true);
    } catch (failure) {
      this.finishTask(task, "failed", failureText(failure));
    }
  }

  // ---- long work in the bottom bar ----

  startTask(label: string, fraction: number | null = null): number {
    const id = ++this.taskCounter;
    this.tasks.value = [...this.tasks.value, { id, label, fraction, state: "running" }];
    return id;
  }

  updateTask(id: number, change: Partial<Task>): void {
    this.tasks.value = this.tasks.value.map((t) => (t.id === id ? { ...t, ...change } : t));
  }

  finishTask(id: number, state: "done" | "failed", message: string, result?: string): void {
    this.updateTask(id, { state, message, fraction: state === "done" ? 1 : null, ...(result ? { result } : {}) });
  }

  dismissTask(id: number): void {
    this.tasks.value = this.tasks.value.filter((t) => t.id !== id);
  }

  private exportTasks = new Map<string, number>();
  // The exports this window asked for end with their answer, which names the video; the others
  // (an agent's) end with their last progress report.
  private ownExports = new Set<number>();

  async exportTimeline(path: string): Promise<void> {
    const id = this.startTask(`Exporting ${fileName(path) || "the timeline"}`, 0);
    this.updateTask(id, { source: timelineFolder(path) });
    this.exportTasks.set(path, id);
    this.ownExports.add(id);
    try {
      const video = await this.native.exportTimeline(path);
      this.finishTask(id, "done", `Exported ${video}`, video);
    } catch (failure) {
      this.finishTask(id, "failed", failureText(failure));
    } finally {
      this.exportTasks.delete(path);
      this.ownExports.delete(id);
    }
  }

  private exportProgress(path: string, fraction: number): void {
    let id = this.exportTasks.get(path);
    if (id === undefined) {
      // The end of an export that has already ended here, told again.
      if (fraction >= 1) return;
      // An export an agent started.
      id = this.startTask(`Exporting ${fileName(timelineFolder(path)) || "the timeline"}`, fraction);
      this.updateTask(id, { source: timelineFolder(path) });
      this.exportTasks.set(path, id);
    }
    this.updateTask(id, { fraction });
    if (fraction >= 1 && !this.ownExports.has(id)) {
      this.exportTasks.delete(path);
      this.finishTask(id, "done", `Exported ${fileName(timelineFolder(path)) || "the timeline"}`);
    }
  }

  // Whether a listed entry shows, as the settings say.
  visible(entry: Entry): boolean {
    if (entry.path === ARCHIVE) return this.settings.value.show_archive;
    return !entry.hidden || this.settings.value.show_hidden_files;
  }

  routeAffected(path: string): boolean {
    const route = this.route.value;
    return route.view === "item" && isAtOrBelow(route.path, path);
  }
}

// The timeline folder a path names: the folder itself or its metadata.json.
export function timelineFolder(path: string): string {
  return path === "metadata.json" ? "" : path.endsWith("/metadata.json") ? parent(path) : path;
}

export const StoreContext = createContext<Store | null>(null);

export function useStore(): Store {
  const store = useContext(StoreContext);
  if (!store) throw new Error("no store");
  return store;
}
