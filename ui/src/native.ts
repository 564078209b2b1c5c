// The one way to the native side: every window command, project request and event, typed. Screens
// call these functions and never touch window.__CORVALEN__; tests hand in a bridge of their own.

export interface Bridge {
  platform: string;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(name: string, callback: (payload: unknown) => void): () => void;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __CORVALEN__?: Bridge;
  }
}

// ---- Records -----------------------------------------------------------------------------------

export interface ProjectInfo {
  name: string;
  root: string;
  title?: string;
  group?: string;
  status?: string;
  setUp: boolean;
  updated: boolean;
  pinned: boolean;
  done: boolean;
  activity?: number;
}

export type EntryKind = "folder" | "timeline" | "recording" | "file";
export type MediaKind = "image" | "video" | "audio" | "text" | "other";

export interface Entry {
  name: string;
  path: string;
  kind: EntryKind;
  media: MediaKind;
  size?: number;
  hidden: boolean;
  review?: true;
}

export interface PageItem {
  entry: Entry;
  title: string;
  updated: boolean;
}

export interface Pages {
  setUp: boolean;
  title?: string;
  group?: string;
  pages: PageItem[];
}

export interface MediaOption {
  id: string;
  path: string;
  label?: string;
  prompt?: string;
  model?: string;
}
export interface TimelinePart {
  id: string;
  name: string;
  options: MediaOption[];
  selectedOptionId?: string;
  trimStart?: number | null;
  continues?: boolean;
}
export interface Scene {
  id: string;
  title?: string;
  script?: string;
  notes?: string;
  duration: number | null;
  parts: TimelinePart[];
}
export interface Timeline {
  type: string;
  version: number;
  id: string;
  scenes: Scene[];
}

// One edit of a timeline, tagged by "op" (only the ones the window sends are listed).
export type TimelineOp =
  { op: "selectOption"; partId: string; optionId: string } | { op: "stepOption"; partId: string; delta: number };

export type Applied = { kind: "scene" | "part" | "option"; id: string } | { kind: "nothing" };

export interface TimelineEdit {
  timeline: Timeline;
  applied: Applied;
}

export interface HistoryDepth {
  undo: number;
  redo: number;
}

export interface Take {
  id: string;
  path: string; // below the recording folder, such as takes/line-3/take-01.wav
  duration: number | null;
  recordedAt: string;
  text: string;
  kept?: boolean;
  peaks?: number[];
}
export interface Line {
  id: string;
  title?: string;
  text: string;
  direction?: string;
  takes: Take[];
}
export interface Recording {
  type: string;
  version: number;
  id: string;
  lines: Line[];
  nextLine?: number;
}

export type RecordingOp = { op: "keepTake"; takeId: string; kept: boolean };

export interface RecordingEdit {
  recording: Recording;
  applied: { kind: "line" | "take"; id: string } | { kind: "nothing" };
}

// What the window sends with a recorded take; the audio is the WAV file in Base64.
export interface TakeUpload {
  path: string;
  lineId: string;
  audio: string;
  duration: number;
  recordedAt: string;
  text: string;
  peaks: number[];
}

export interface PageSeen {
  first: boolean;
  text?: string;
  timelines: Record<string, Timeline>;
}

export interface Settings {
  group_projects: boolean;
  show_hidden_files: boolean;
  show_archive: boolean;
}
export type SettingName = keyof Settings;

export interface SavedSettings {
  settings: Settings;
  revision: number;
}

export interface McpStatus {
  listening: boolean;
  url?: string;
  token?: string;
  executable?: string;
  error?: string;
}

export type AgentApp = "claudeCode" | "claudeDesktop" | "codex";
export type LinkState = "missing" | "linked" | "elsewhere" | "unreadable";

export interface AgentSetup {
  agent: AgentApp;
  link: LinkState;
  installed: boolean;
  config: string;
  error?: string;
}

export interface ShowPath {
  path: string;
  scene?: string;
  fullScreen?: boolean;
}

export interface ExportProgress {
  path: string;
  fraction: number;
}

// ---- Project requests --------------------------------------------------------------------------

// Each request tag with its fields and its answer.
export interface Requests {
  list: [{ path: string }, Entry[]];
  createFolder: [{ parent: string; name: string }, string];
  rename: [{ path: string; name: string }, string];
  move: [{ path: string; folder: string }, string];
  duplicate: [{ path: string }, string];
  archive: [{ path: string }, string];
  restore: [{ path: string }, string];
  deletePermanently: [{ path: string }, null];
  emptyArchive: [Record<string, never>, number];
  count: [{ path: string }, number];
  readText: [{ path: string }, string];
  readReview: [{ path: string }, string | null];
  keepChanges: [{ path: string }, null];
  revertChanges: [{ path: string }, null];
  loadTimeline: [{ path: string }, Timeline];
  editTimeline: [{ path: string; op: TimelineOp }, TimelineEdit];
  undoTimeline: [{ path: string }, Timeline];
  redoTimeline: [{ path: string }, Timeline];
  timelineHistory: [{ path: string }, HistoryDepth];
  loadRecording: [{ path: string }, Recording];
  editRecording: [{ path: string; op: RecordingOp }, RecordingEdit];
  addTake: [TakeUpload, RecordingEdit];
  pages: [Record<string, never>, Pages];
  seePage: [{ path: string }, PageSeen];
  search: [{ query: string; includeHidden: boolean; includeArchive: boolean }, Entry[]];
}
export type RequestTag = keyof Requests;

// The tagged object `project_request` takes: the tag under "request", the fields beside it.
export function projectRequest<T extends RequestTag>(tag: T, fields: Requests[T][0]): Record<string, unknown> {
  return { ...fields, request: tag };
}

// ---- Events ------------------------------------------------------------------------------------

export interface Events {
  "project-opened": ProjectInfo;
  "projects-changed": null;
  "fs-changed": { paths: string[] };
  "show-path": ShowPath;
  "export-progress": ExportProgress;
  "mcp-status": McpStatus;
  settings: SavedSettings;
  "files-dropped": { paths: string[] };
}
export type EventName = keyof Events;

// ---- The client --------------------------------------------------------------------------------

export class Native {
  constructor(private readonly bridge: Bridge) {}

  private call<R>(name: string, args: Record<string, unknown> = {}): Promise<R> {
    return this.bridge.invoke(name, args).then(
      (value) => value as R,
      (failure: unknown) => Promise.reject(new Error(failureText(failure))),
    );
  }

  request<T extends RequestTag>(tag: T, fields: Requests[T][0]): Promise<Requests[T][1]> {
    return this.call("project_request", { request: projectRequest(tag, fields) });
  }

  projectCurrent = () => this.call<ProjectInfo | null>("project_current");
  projectOpen = (path: string) => this.call<ProjectInfo>("project_open", { path });
  projectList = () => this.call<ProjectInfo[]>("project_list");
  projectForget = (path: string) => this.call<null>("project_forget", { path });
  // A flag left out is not changed.
  projectMark = (path: string, flags: { pinned?: boolean; done?: boolean }) =>
    this.call<null>("project_mark", { path, pinned: flags.pinned ?? null, done: flags.done ?? null });
  fsImport = (sources: string[], folder: string) => this.call<string[]>("fs_import", { sources, folder });
  fsReveal = (path: string) => this.call<null>("fs_reveal", { path });
  openLink = (url: string) => this.call<null>("open_link", { url });
  exportTimeline = (path: string) => this.call<string>("export_timeline", { path });
  settings = () => this.call<Settings | null>("settings");
  settingsChange = (change: Partial<Settings>) => this.call<SavedSettings>("settings_change", { change });
  mcpStatus = () => this.call<McpStatus>("mcp_status");
  agentLink = (agent: AgentApp) => this.call<AgentSetup>("agent_link", { agent });
  agentSetups = () => this.call<AgentSetup[]>("agent_setups");

  on<E extends EventName>(event: E, callback: (payload: Events[E]) => void): () => void {
    return this.bridge.listen(event, (payload) => callback(payload as Events[E]));
  }

  // The URL the window loads a project file from; `version` makes a changed file load afresh.
  assetUrl(root: string, path: string, version = 0): string {
    const url = this.bridge.convertFileSrc(path === "" ? root : `${root}/${path}`);
    return version > 0 ? `${url}${url.includes("?") ? "&" : "?"}v=${version}` : url;
  }
}

// The native side rejects with its message text; anything else is shown as best it can be.
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return inWords(failure);
  if (failure instanceof Error) return inWords(failure.message);
  try {
    return JSON.stringify(failure);
  } catch {
    return String(failure);
  }
}

// The person reads the system's words for a failure; the error number after them is for agents.
export function inWords(message: string): string {
  return message.replace(/ \(os error -?\d+\)/g, "");
}

export function connect(): Native {
  const bridge = window.__CORVALEN__;
  if (!bridge) throw new Error("this page runs only inside the Corvalen window");
  return new Native(bridge);
}
