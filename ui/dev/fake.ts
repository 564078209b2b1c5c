// A stand-in for the native side, for the development harness and the unit tests only (it is never
// part of dist/). It keeps one project in memory and answers the window's commands the way the
// program does, closely enough to drive every screen.

import type { Bridge, Entry, MediaKind, ProjectInfo, Recording, Settings, Timeline, TimelineOp } from "../src/native";
import { extension, fileName, join, parent } from "../src/page/paths";

type Listener = (payload: unknown) => void;

const MEDIA: Record<string, MediaKind> = {};
for (const e of ["png", "jpg", "jpeg", "gif", "webp", "svg"]) MEDIA[e] = "image";
for (const e of ["mp4", "mov", "webm", "mkv"]) MEDIA[e] = "video";
for (const e of ["mp3", "wav", "m4a", "ogg", "flac"]) MEDIA[e] = "audio";
for (const e of ["md", "markdown", "txt", "json", "csv", "srt", "yml", "yaml"]) MEDIA[e] = "text";

export interface FakeOptions {
  root?: string;
  files: Record<string, string>;
  folders?: string[];
  reviews?: Record<string, string>;
  seen?: Record<string, string>;
  projects?: ProjectInfo[];
  settings?: Settings | null;
}

export class FakeNative implements Bridge {
  platform = "linux";
  readonly root: string;
  files = new Map<string, string>();
  folders = new Set<string>();
  reviews = new Map<string, string>();
  seen = new Map<string, string>();
  projects: ProjectInfo[];
  settingsValue: Settings | null;
  revision = 0;
  open = true;
  calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  opened: string[] = [];
  private listeners = new Map<string, Set<Listener>>();
  // Timeline folder -> its undo and redo stacks of file texts, as the program keeps them.
  private histories = new Map<string, { undo: string[]; redo: string[] }>();

  constructor(options: FakeOptions) {
    this.root = options.root ?? "/home/me/Films/Launch";
    for (const [path, text] of Object.entries(options.files)) this.write(path, text);
    for (const folder of options.folders ?? []) this.addFolder(folder);
    for (const [path, text] of Object.entries(options.reviews ?? {})) this.reviews.set(path, text);
    for (const [path, text] of Object.entries(options.seen ?? {})) this.seen.set(path, text);
    this.projects = options.projects ?? [this.info()];
    this.settingsValue = options.settings ?? null;
  }

  info(): ProjectInfo {
    return { name: fileName(this.root), root: this.root, setUp: false, updated: false, pinned: false, done: false };
  }

  write(path: string, text: string): void {
    this.files.set(path, text);
    this.addFolder(parent(path));
  }

  private addFolder(folder: string): void {
    for (let f = folder; f !== ""; f = parent(f)) this.folders.add(f);
  }

  // ---- the bridge ----

  listen(name: string, callback: Listener): () => void {
    const set = this.listeners.get(name) ?? new Set();
    set.add(callback);
    this.listeners.set(name, set);
    return () => set.delete(callback);
  }

  emit(name: string, payload: unknown): void {
    for (const l of this.listeners.get(name) ?? []) l(JSON.parse(JSON.stringify(payload)));
  }

  convertFileSrc(path: string): string {
    return `asset://localhost/${encodeURIComponent(path)}`;
  }

  async invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    const answer = this.command(name, args);
    // Answers travel as JSON text, as they do from the program.
    return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
  }

  // Changes a file as an agent would: kept for review, then announced.
  agentWrite(path: string, text: string): void {
    if (!this.reviews.has(path)) this.reviews.set(path, this.files.get(path) ?? "");
    this.write(path, text);
    this.emit("fs-changed", { paths: [path] });
  }

  private command(name: string, args: Record<string, unknown>): unknown {
    const text = (key: string) => {
      const v = args[key];
      if (typeof v !== "string") throw `invalid args \`${key}\` for command \`${name}\`: expected a string`;
      return v;
    };
    switch (name) {
      case "project_current":
        return this.open ? this.info() : null;
      case "project_open": {
        const path = text("path");
        if (path !== this.root) throw `cannot open ${path}: No such file or directory (os error 2)`;
        this.open = true;
        this.opened.push(path);
        this.emit("project-opened", this.info());
        return this.info();
      }
      case "project_list":
        return this.projects;
      case "project_forget":
        this.projects = this.projects.filter((p) => p.root !== text("path"));
        return null;
      case "project_mark": {
        const p = this.projects.find((x) => x.root === text("path"));
        if (p) {
          if (typeof args.pinned === "boolean") p.pinned = args.pinned;
          if (typeof args.done === "boolean") p.done = args.done;
          if (p.done) p.pinned = false;
        }
        this.emit("projects-changed", null);
        return null;
      }
      case "project_request":
        if (!this.open) throw "no project is open";
        return this.request(args.request as Record<string, unknown>);
      case "fs_import": {
        const folder = text("folder");
        const landed = (args.sources as string[]).map((s) => {
          const target = this.freeName(folder, fileName(s));
          this.write(target, `imported from ${s}`);
          return target;
        });
        this.emit("fs-changed", { paths: landed });
        return landed;
      }
      case "fs_reveal":
      case "open_link":
        return null;
      case "export_timeline": {
        const path = text("path");
        for (const f of [0.25, 0.5, 1]) this.emit("export-progress", { path, fraction: f });
        const out = this.freeName(join(parent(path), "Exports"), `${fileName(path)}.mp4`);
        this.write(out, "video");
        return out;
      }
      case "settings":
        return this.settingsValue;
      case "settings_change": {
        const change = args.change as Partial<Settings>;
        this.settingsValue = {
          ...(this.settingsValue ?? { group_projects: false, show_hidden_files: false, show_archive: false }),
          ...change,
        };
        const saved = { settings: this.settingsValue, revision: ++this.revision };
        this.emit("settings", saved);
        return saved;
      }
      case "mcp_status":
        return {
          listening: true,
          url: "http://127.0.0.1:47130/mcp",
          token: "c0ffee5ecret7oken0123456789abcdef0123",
          executable: "/usr/bin/corvalen",
        };
      case "agent_setups":
        return [
          { agent: "claudeCode", link: "linked", installed: true, config: "/home/me/.claude.json" },
          {
            agent: "claudeDesktop",
            link: "missing",
            installed: true,
            config: "/home/me/.config/Claude/claude_desktop_config.json",
          },
          {
            agent: "codex",
            link: "unreadable",
            installed: true,
            config: "/home/me/.codex/config.toml",
            error: "expected a table at line 3",
          },
        ];
      case "agent_link":
        return { agent: args.agent, link: "linked", installed: true, config: "/home/me/.config" };
    }
    throw `command ${name} not found`;
  }

  // ---- project requests ----

  // The Base64 audio of each stored take, by its project path.
  readonly audio = new Map<string, string>();

  private timeline(path: string): [string, Timeline] {
    const meta = join(path, "metadata.json");
    if (this.kindOf(path) !== "timeline") throw `"${path}" is not a timeline`;
    try {
      return [meta, JSON.parse(this.files.get(meta)!) as Timeline];
    } catch (e) {
      throw `the timeline file cannot be read: ${(e as Error).message}`;
    }
  }

  private recording(path: string): [string, Recording] {
    const meta = join(path, "metadata.json");
    if (this.kindOf(path) !== "recording") throw `"${path}" is not a recording`;
    try {
      return [meta, JSON.parse(this.files.get(meta)!) as Recording];
    } catch (e) {
      throw `metadata.json is not valid: ${(e as Error).message}`;
    }
  }

  private history(path: string) {
    let h = this.histories.get(path);
    if (!h) this.histories.set(path, (h = { undo: [], redo: [] }));
    return h;
  }

  private kindOf(path: string): "folder" | "timeline" | "recording" | "file" | null {
    if (this.files.has(path)) return "file";
    if (path !== "" && !this.folders.has(path)) return null;
    const meta = this.files.get(join(path, "metadata.json"));
    if (meta) {
      try {
        const type = JSON.parse(meta).type;
        if (type === "timeline" || type === "recording") return type;
      } catch {
        /* a plain folder */
      }
    }
    return "folder";
  }

  entry(path: string): Entry {
    const kind = this.kindOf(path)!;
    const name = fileName(path);
    const e: Entry = {
      name,
      path,
      kind,
      media: kind === "file" ? (MEDIA[extension(name)] ?? "other") : "other",
      hidden: name.startsWith("."),
    };
    if (kind === "file") e.size = this.files.get(path)!.length;
    const review =
      kind === "file" ? this.reviews.has(path) : [...this.reviews.keys()].some((r) => r.startsWith(path + "/"));
    if (review) e.review = true;
    return e;
  }

  children(folder: string): string[] {
    const names = new Set<string>();
    const prefix = folder === "" ? "" : folder + "/";
    for (const p of [...this.files.keys(), ...this.folders]) {
      if (p.startsWith(prefix) && p !== folder) names.add(p.slice(prefix.length).split("/")[0]!);
    }
    const kind = this.kindOf(folder);
    if (kind === "timeline" || kind === "recording") names.delete("metadata.json");
    return [...names].sort().map((n) => join(folder, n));
  }

  private freeName(folder: string, name: string): string {
    const dot = name.lastIndexOf(".");
    const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
    let candidate = join(folder, name);
    for (let n = 2; this.kindOf(candidate) !== null; n++) candidate = join(folder, `${stem} ${n}${ext}`);
    return candidate;
  }

  private moveTree(from: string, to: string): void {
    for (const [p, t] of [...this.files]) {
      if (p === from || p.startsWith(from + "/")) {
        this.files.delete(p);
        this.write(to + p.slice(from.length), t);
      }
    }
    for (const f of [...this.folders]) {
      if (f === from || f.startsWith(from + "/")) {
        this.folders.delete(f);
        this.addFolder(to + f.slice(from.length));
      }
    }
  }

  private shownText(path: string): Array<[string, string]> {
    const kind = this.kindOf(path);
    if (kind === "timeline") return [[join(path, "metadata.json"), this.files.get(join(path, "metadata.json"))!]];
    if (kind !== "file" || !/\.(md|markdown)$/i.test(path)) return [];
    return [[path, this.files.get(path)!]];
  }

  pagesAnswer() {
    const pages = this.children("corvalen")
      .filter((p) => fileName(p) !== "project.json" && !fileName(p).startsWith(".") && this.kindOf(p) !== "folder")
      .map((p) => ({
        entry: this.entry(p),
        title: fileName(p).replace(/\.[^.]+$/, (m) => (m.length === fileName(p).length ? m : "")),
        updated: this.shownText(p).some(([sp, t]) => this.seen.get(sp) !== t),
      }));
    let title: string | undefined;
    let order: string[] = [];
    try {
      const manifest = JSON.parse(this.files.get("corvalen/project.json") ?? "{}");
      title = manifest.title;
      order = manifest.pages ?? [];
    } catch {
      /* the default manifest */
    }
    const position = (name: string) => (order.indexOf(name) < 0 ? order.length : order.indexOf(name));
    pages.sort(
      (a, b) =>
        position(a.entry.name) - position(b.entry.name) ||
        a.entry.name.toLowerCase().localeCompare(b.entry.name.toLowerCase()),
    );
    return { setUp: pages.length > 0, ...(title ? { title } : {}), pages };
  }

  private request(r: Record<string, unknown>): unknown {
    const path = typeof r.path === "string" ? r.path : "";
    const need = () => {
      if (this.kindOf(path) === null) throw `"${path}" does not exist`;
    };
    switch (r.request) {
      case "list":
        need();
        if (this.kindOf(path) === "file") throw `"${path}" is not a folder`;
        return this.children(path).map((p) => this.entry(p));
      case "pages":
        return this.pagesAnswer();
      case "readText":
        if (!this.files.has(path)) throw `"${path}" does not exist`;
        return this.files.get(path);
      case "readReview":
        return this.reviews.get(path) ?? null;
      case "keepChanges":
        if (!this.reviews.delete(path)) throw `"${path}" has no agent changes`;
        return null;
      case "revertChanges": {
        const before = this.reviews.get(path);
        if (before === undefined) throw `"${path}" has no agent changes`;
        this.reviews.delete(path);
        this.write(path, before);
        this.emit("fs-changed", { paths: [path] });
        return null;
      }
      case "seePage": {
        need();
        const shown = this.shownText(path);
        const first = !this.seen.has(path);
        const answer: { first: boolean; text?: string; timelines: Record<string, unknown> } = { first, timelines: {} };
        for (const [p, t] of shown) {
          const before = this.seen.get(p);
          if (before !== undefined) {
            if (p === path) answer.text = before;
            else answer.timelines[p] = JSON.parse(before);
          }
          this.seen.set(p, t);
        }
        return answer;
      }
      case "loadTimeline":
        return this.timeline(path)[1];
      case "editTimeline": {
        const [meta, timeline] = this.timeline(path);
        const before = this.files.get(meta)!;
        const applied = applyOp(timeline, r.op as TimelineOp);
        const after = JSON.stringify(timeline, null, 2) + "\n";
        this.write(meta, after);
        if (after !== before) {
          const h = this.history(path);
          h.undo.push(before);
          if (h.undo.length > 100) h.undo.shift();
          h.redo = [];
        }
        this.emit("fs-changed", { paths: [meta] });
        return { timeline, applied };
      }
      case "undoTimeline":
      case "redoTimeline": {
        const undo = r.request === "undoTimeline";
        const [meta] = this.timeline(path);
        const h = this.history(path);
        const [from, to] = undo ? [h.undo, h.redo] : [h.redo, h.undo];
        const state = from.pop();
        if (state === undefined) throw `there is nothing to ${undo ? "undo" : "redo"} on this timeline`;
        to.push(this.files.get(meta)!);
        this.write(meta, state);
        this.emit("fs-changed", { paths: [meta] });
        return JSON.parse(state);
      }
      case "timelineHistory": {
        this.timeline(path);
        const h = this.histories.get(path);
        return { undo: h?.undo.length ?? 0, redo: h?.redo.length ?? 0 };
      }
      case "loadRecording":
        return this.recording(path)[1];
      case "editRecording": {
        const [meta, recording] = this.recording(path);
        const op = r.op as { op: string; takeId: string; kept: boolean };
        if (op.op !== "keepTake") throw `the harness does not edit recordings with ${op.op}`;
        const take = recording.lines.flatMap((l) => l.takes).find((t) => t.id === op.takeId);
        if (!take) throw `there is no take "${op.takeId}" in this recording`;
        if (op.kept) take.kept = true;
        else delete take.kept;
        this.write(meta, JSON.stringify(recording, null, 2) + "\n");
        this.emit("fs-changed", { paths: [meta] });
        return { recording, applied: { kind: "nothing" } };
      }
      case "addTake": {
        const audio = String(r.audio);
        if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(audio))
          throw "the take's audio is not base64: Invalid symbol";
        const duration = Number(r.duration);
        if (audio === "" || !Number.isFinite(duration) || duration <= 0) throw "a take must be longer than nothing";
        const [meta, recording] = this.recording(path);
        const lineId = String(r.lineId);
        const line = recording.lines.find((l) => l.id === lineId);
        if (!line) throw `there is no line "${lineId}" in this recording`;
        const folder = join(path, `takes/${lineId}`);
        let n = line.takes.length + 1;
        while (this.files.has(join(folder, `take-${String(n).padStart(2, "0")}.wav`))) n++;
        const file = join(folder, `take-${String(n).padStart(2, "0")}.wav`);
        this.write(file, audio);
        this.audio.set(file, audio);
        const numbers = recording.lines.flatMap((l) => l.takes).map((t) => Number(/^take-(\d+)$/.exec(t.id)?.[1] ?? 0));
        const id = `take-${Math.max(0, ...numbers) + 1}`;
        const text = typeof r.text === "string" && r.text.trim() ? r.text : line.text;
        const peaks = ((r.peaks as number[]) ?? []).map((p) => Math.min(100, p));
        line.takes.push({
          id,
          path: path === "" ? file : file.slice(path.length + 1),
          duration,
          recordedAt: String(r.recordedAt ?? ""),
          text,
          ...(peaks.length ? { peaks } : {}),
        });
        this.write(meta, JSON.stringify(recording, null, 2) + "\n");
        this.emit("fs-changed", { paths: [file, meta] });
        return { recording, applied: { kind: "take", id } };
      }
      case "search": {
        const q = String(r.query).toLowerCase();
        return [...this.files.keys(), ...this.folders]
          .filter((p) => fileName(p).toLowerCase().includes(q))
          .filter(
            (p) =>
              (r.includeArchive || !p.startsWith(".archive")) &&
              (r.includeHidden || !p.split("/").some((s) => s.startsWith(".") && s !== ".archive")),
          )
          .sort()
          .map((p) => this.entry(p));
      }
      case "createFolder": {
        const target = join(String(r.parent), String(r.name).trim());
        if (!String(r.name).trim()) throw "a name cannot be empty";
        if (this.kindOf(target) !== null) throw `"${target}" already exists`;
        this.addFolder(target);
        this.emit("fs-changed", { paths: [target] });
        return target;
      }
      case "rename": {
        need();
        const target = join(parent(path), String(r.name).trim());
        if (this.kindOf(target) !== null) throw `"${target}" already exists`;
        this.moveTree(path, target);
        this.emit("fs-changed", { paths: [path, target] });
        return target;
      }
      case "move": {
        need();
        const target = join(String(r.folder), fileName(path));
        this.moveTree(path, target);
        this.emit("fs-changed", { paths: [path, target] });
        return target;
      }
      case "duplicate": {
        need();
        const name = fileName(path);
        const dot = name.lastIndexOf(".");
        const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
        let target = join(parent(path), `${stem} copy${ext}`);
        for (let n = 2; this.kindOf(target) !== null; n++) target = join(parent(path), `${stem} copy ${n}${ext}`);
        for (const [p, t] of [...this.files])
          if (p === path || p.startsWith(path + "/")) this.write(target + p.slice(path.length), t);
        this.emit("fs-changed", { paths: [target] });
        return target;
      }
      case "archive": {
        need();
        const target = this.freeName(join(".archive", parent(path)), fileName(path));
        this.moveTree(path, target);
        this.emit("fs-changed", { paths: [path, target] });
        return target;
      }
      case "restore": {
        need();
        if (!path.startsWith(".archive/")) throw `"${path}" is not in the archive`;
        const target = this.freeName(parent(path.slice(9)), fileName(path));
        this.moveTree(path, target);
        this.emit("fs-changed", { paths: [path, target] });
        return target;
      }
      case "deletePermanently": {
        need();
        if (!path.startsWith(".archive/")) throw `"${path}" is not in the archive`;
        for (const p of [...this.files.keys()]) if (p === path || p.startsWith(path + "/")) this.files.delete(p);
        for (const f of [...this.folders]) if (f === path || f.startsWith(path + "/")) this.folders.delete(f);
        this.emit("fs-changed", { paths: [path] });
        return null;
      }
      case "emptyArchive": {
        let n = 0;
        for (const p of [...this.files.keys()]) if (p.startsWith(".archive/")) (this.files.delete(p), n++);
        for (const f of [...this.folders]) if (f.startsWith(".archive/")) (this.folders.delete(f), n++);
        this.emit("fs-changed", { paths: [".archive"] });
        return n;
      }
      case "count":
        return [...this.files.keys(), ...this.folders].filter((p) => p === path || p.startsWith(path + "/")).length;
    }
    throw `unknown variant \`${String(r.request)}\``;
  }
}

// The two option edits the window makes, by the program's rules.
function applyOp(timeline: Timeline, op: TimelineOp) {
  const part = timeline.scenes.flatMap((s) => s.parts).find((p) => p.id === op.partId);
  if (!part) throw `there is no part "${op.partId}" in this timeline`;
  if (op.op === "selectOption") {
    if (!part.options.some((o) => o.id === op.optionId)) throw `part "${part.id}" has no option "${op.optionId}"`;
    part.selectedOptionId = op.optionId;
    return { kind: "option" as const, id: op.optionId };
  }
  if (part.options.length === 0) throw `part "${part.id}" has no options to choose between`;
  const at = Math.max(
    0,
    part.options.findIndex((o) => o.id === part.selectedOptionId),
  );
  const n = part.options.length;
  const id = part.options[(((at + op.delta) % n) + n) % n]!.id;
  part.selectedOptionId = id;
  return { kind: "option" as const, id };
}
