// The projects: pinned, then the agents' groups (when the setting says so) or the recent ones,
// done ones last. Each row: title, status line, change dot and activity time.

import { useEffect, useRef, useState } from "preact/hooks";
import { Popover } from "./Dialog";
import type { ProjectInfo } from "../native";
import { useStore } from "../store";
import { relativeTime } from "../util/time";
import { Icon } from "./icons";
import { moveFocus } from "./keys";

export interface ProjectSection {
  title: string;
  projects: ProjectInfo[];
}

// The list keeps the native side's order inside each section.
export function projectSections(projects: ProjectInfo[], grouped: boolean): ProjectSection[] {
  const pinned = projects.filter((p) => p.pinned && !p.done);
  const done = projects.filter((p) => p.done);
  const rest = projects.filter((p) => !p.pinned && !p.done);
  const sections: ProjectSection[] = [];
  if (pinned.length) sections.push({ title: "Pinned", projects: pinned });
  if (grouped) {
    const groups = new Map<string, ProjectInfo[]>();
    const loose: ProjectInfo[] = [];
    for (const p of rest) {
      const group = p.group?.trim();
      if (group) groups.set(group, [...(groups.get(group) ?? []), p]);
      else loose.push(p);
    }
    for (const [title, list] of [...groups].sort(([a], [b]) => a.localeCompare(b)))
      sections.push({ title, projects: list });
    if (loose.length) sections.push({ title: groups.size ? "Other" : "Recent", projects: loose });
  } else if (rest.length) sections.push({ title: "Recent", projects: rest });
  if (done.length) sections.push({ title: "Done", projects: done });
  return sections;
}

export function displayName(p: ProjectInfo): string {
  return p.title?.trim() || p.name;
}

function useNow(every = 30_000): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), every);
    return () => clearInterval(timer);
  }, [every]);
  return now;
}

function ProjectRow({ project, now }: { project: ProjectInfo; now: number }) {
  const store = useStore();
  const [menu, setMenu] = useState(false);
  const more = useRef<HTMLButtonElement>(null);
  const open = store.current.value?.root === project.root;
  const status = project.status ?? (project.setUp ? "" : "Not a project yet");
  const mark = (flags: { pinned?: boolean; done?: boolean }) => {
    setMenu(false);
    void store.guard(store.native.projectMark(project.root, flags));
  };
  return (
    <li class={`project${open ? " open" : ""}${project.done ? " done" : ""}`}>
      <button
        class="project-main"
        data-nav="projects"
        aria-current={open ? "true" : undefined}
        onClick={() => void store.openProject(project.root)}
        onKeyDown={(e) => {
          if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
            e.preventDefault();
            setMenu(true);
          } else moveFocus(e, "projects");
        }}
        title={[displayName(project), status, project.root].filter(Boolean).join("\n")}
      >
        <span class="project-line">
          <span class="project-title">{displayName(project)}</span>
          {project.updated ? <span class="dot" title="Changed since you last looked" aria-label="changed" /> : null}
        </span>
        {status || project.activity !== undefined ? (
          <span class="project-meta muted">
            {status ? <span class="project-status">{status}</span> : null}
            {project.activity !== undefined ? (
              <span class="project-time">{relativeTime(project.activity, now)}</span>
            ) : null}
          </span>
        ) : null}
      </button>
      <button
        ref={more}
        class="icon-button project-more"
        aria-label={`More for ${displayName(project)}`}
        aria-expanded={menu}
        onClick={() => setMenu(!menu)}
      >
        ⋯
      </button>
      {menu ? <ProjectMenu project={project} mark={mark} close={() => setMenu(false)} anchor={more.current} /> : null}
    </li>
  );
}

function ProjectMenu({
  project,
  mark,
  close,
  anchor,
}: {
  project: ProjectInfo;
  mark: (flags: { pinned?: boolean; done?: boolean }) => void;
  close: () => void;
  anchor: HTMLElement | null;
}) {
  const store = useStore();
  return (
    <Popover anchor={anchor} onClose={close} label={`Actions for ${displayName(project)}`}>
      <button role="menuitem" onClick={() => mark({ pinned: !project.pinned })}>
        {project.pinned ? "Unpin" : "Pin"}
      </button>
      <button role="menuitem" onClick={() => mark({ done: !project.done })}>
        {project.done ? "Not done" : "Mark done"}
      </button>
      <button
        role="menuitem"
        onClick={() => {
          close();
          void store.guard(store.native.projectForget(project.root)).then(() => store.loadProjects());
        }}
      >
        Forget
      </button>
    </Popover>
  );
}

export function Sidebar() {
  const store = useStore();
  const now = useNow();
  const [typing, setTyping] = useState(false);
  const [path, setPath] = useState("");
  const pathField = useRef<HTMLInputElement>(null);
  const typeLink = useRef<HTMLButtonElement>(null);
  // The field opens empty with the focus in it; closing it gives the focus back to its link.
  const startTyping = (on: boolean) => {
    setPath("");
    setTyping(on);
  };
  const wasTyping = useRef(false);
  useEffect(() => {
    if (typing) pathField.current?.focus();
    else if (wasTyping.current) typeLink.current?.focus();
    wasTyping.current = typing;
  }, [typing]);
  const [over, setOver] = useState(false);
  const sections = projectSections(store.projects.value, store.settings.value.group_projects);
  const [doneOpen, setDoneOpen] = useState(false);
  const submit = async (e: Event) => {
    e.preventDefault();
    if (path.trim() && (await store.openProject(path.trim()))) {
      startTyping(false);
    }
  };
  return (
    <nav class="sidebar" aria-label="Projects">
      <div class="sidebar-head">
        <span class="brand">Corvalen</span>
      </div>
      <div class="project-sections">
        {sections.map((section) => (
          <section key={section.title} class="project-section">
            {section.title === "Done" ? (
              <button class="section-title as-button" aria-expanded={doneOpen} onClick={() => setDoneOpen(!doneOpen)}>
                <Icon name="chevron" /> Done ({section.projects.length})
              </button>
            ) : (
              <h2 class="section-title">{section.title}</h2>
            )}
            {section.title !== "Done" || doneOpen ? (
              <ul>
                {section.projects.map((p) => (
                  <ProjectRow project={p} now={now} key={p.root} />
                ))}
              </ul>
            ) : null}
          </section>
        ))}
        {sections.length === 0 ? (
          <p class="muted empty-note">No projects yet. Drop a project folder below or type its path.</p>
        ) : null}
      </div>
      <div
        class={`drop-zone${over ? " over" : ""}`}
        onDragEnter={(e) => {
          e.preventDefault();
          store.dropTarget = "sidebar";
          setOver(true);
        }}
        onDragOver={(e) => {
          e.preventDefault();
          store.dropTarget = "sidebar";
        }}
        onDragLeave={() => setOver(false)}
        onDrop={(e) => {
          e.preventDefault();
          setOver(false);
        }}
      >
        {typing ? (
          <form onSubmit={(e) => void submit(e)}>
            <input
              ref={pathField}
              class="path-input"
              value={path}
              onInput={(e) => setPath((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key !== "Escape") return;
                e.preventDefault();
                startTyping(false);
              }}
              placeholder="/path/to/project"
              aria-label="Project folder path"
            />
          </form>
        ) : (
          <button class="link" ref={typeLink} onClick={() => startTyping(true)}>
            Drop a folder here, or type its path
          </button>
        )}
      </div>
      <button
        class={`settings-entry${store.route.value.view === "settings" ? " active" : ""}`}
        onClick={() => store.openSettings()}
      >
        <Icon name="settings" /> Settings
      </button>
    </nav>
  );
}
