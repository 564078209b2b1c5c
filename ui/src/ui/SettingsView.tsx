// The three settings, the local MCP server's state with its token kept out of sight, and the
// agent apps this program can link itself into.

import { useEffect, useState } from "preact/hooks";
import type { AgentApp, AgentSetup, LinkState, SettingName } from "../native";
import { failureText, inWords } from "../native";
import { useStore } from "../store";

export const SETTINGS: Array<{ name: SettingName; label: string; sentence: string }> = [
  {
    name: "group_projects",
    label: "Group projects",
    sentence: "Show projects under the groups their agents gave them, instead of one recent list.",
  },
  {
    name: "show_hidden_files",
    label: "Show hidden files",
    sentence: "List files and folders whose names begin with a dot in the files panel and in search.",
  },
  {
    name: "show_archive",
    label: "Show the archive",
    sentence: "Show the .archive folder, where archived items wait to be restored or deleted.",
  },
];

export const AGENT_NAMES: Record<AgentApp, string> = {
  claudeCode: "Claude Code",
  claudeDesktop: "Claude Desktop",
  codex: "Codex",
};

export function linkStateText(setup: Pick<AgentSetup, "link" | "error">): string {
  const words: Record<LinkState, string> = {
    linked: "linked",
    missing: "not linked",
    elsewhere: "linked to another program or configuration folder",
    unreadable: "cannot read its settings",
  };
  return setup.link === "unreadable" && setup.error
    ? `${words.unreadable}: ${inWords(setup.error)}`
    : words[setup.link];
}

// The token as dots, never in the page's text until asked for.
export function maskedToken(token: string): string {
  return "•".repeat(Math.min(24, Math.max(8, token.length)));
}

function Switch({ name, label, sentence }: { name: SettingName; label: string; sentence: string }) {
  const store = useStore();
  const on = store.settings.value[name];
  const [busy, setBusy] = useState(false);
  const id = `setting-${name}`;
  const flip = async () => {
    setBusy(true);
    const saved = await store.guard(store.native.settingsChange({ [name]: !on }));
    setBusy(false);
    if (saved && saved.revision >= store.settingsRevision.value) {
      store.settings.value = saved.settings;
      store.settingsRevision.value = saved.revision;
    }
  };
  return (
    <div class="setting">
      <div class="setting-text">
        <label for={id}>{label}</label>
        <p class="muted" id={`${id}-note`}>
          {sentence}
        </p>
      </div>
      <button
        id={id}
        class={`switch${on ? " on" : ""}`}
        role="switch"
        aria-checked={on}
        aria-describedby={`${id}-note`}
        disabled={busy}
        onClick={() => void flip()}
      >
        <span class="knob" />
      </button>
    </div>
  );
}

// The clipboard interface needs a secure context, which a custom scheme may not count as; the
// older copy command serves then.
async function copyText(text: string): Promise<void> {
  if (navigator.clipboard && window.isSecureContext) return navigator.clipboard.writeText(text);
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  const done = document.execCommand("copy");
  area.remove();
  if (!done) throw new Error("the clipboard refused");
}

function McpSection() {
  const store = useStore();
  const status = store.mcp.value;
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  useEffect(() => setShown(false), [status.token]);
  const copy = async (text: string, what: string) => {
    try {
      await copyText(text);
      setCopied(what);
      setTimeout(() => setCopied(null), 2000);
    } catch (e) {
      store.notice.value = `Could not copy: ${failureText(e)}`;
    }
  };
  return (
    <section class="settings-section" aria-labelledby="mcp-title">
      <h2 id="mcp-title">Agent connection</h2>
      <dl class="facts">
        <div>
          <dt>Server</dt>
          <dd>
            <span class={`badge ${status.listening ? "badge-good" : status.error ? "badge-bad" : "badge-idle"}`}>
              {status.listening ? "listening" : status.error ? "stopped" : "starting"}
            </span>
          </dd>
        </div>
        {status.url ? (
          <div>
            <dt>Address</dt>
            <dd class="with-actions">
              <code>{status.url}</code>{" "}
              <button class="small" onClick={() => void copy(status.url!, "address")}>
                {copied === "address" ? "Copied" : "Copy"}
              </button>
            </dd>
          </div>
        ) : null}
        {status.executable ? (
          <div>
            <dt>This program</dt>
            <dd>
              <code>{status.executable}</code>
            </dd>
          </div>
        ) : null}
        {status.token ? (
          <div>
            <dt>Token</dt>
            <dd class="with-actions">
              <code class={`token${shown ? "" : " masked"}`} aria-label={shown ? "Token" : "Token, hidden"}>
                {shown ? status.token : maskedToken(status.token)}
              </code>{" "}
              <button class="small" onClick={() => setShown(!shown)} aria-pressed={shown}>
                {shown ? "Hide" : "Show"}
              </button>{" "}
              <button class="small" onClick={() => void copy(status.token!, "token")}>
                {copied === "token" ? "Copied" : "Copy"}
              </button>
            </dd>
          </div>
        ) : null}
        {status.error ? (
          <div>
            <dt>Error</dt>
            <dd class="error-text">{inWords(status.error)}</dd>
          </div>
        ) : null}
      </dl>
    </section>
  );
}

function AgentsSection() {
  const store = useStore();
  const setups = store.agents.value;
  const [busy, setBusy] = useState<AgentApp | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    store.native.agentSetups().then(
      (list) => (store.agents.value = list),
      (e: Error) => setError(e.message),
    );
  }, []);
  const link = async (agent: AgentApp) => {
    setBusy(agent);
    try {
      const setup = await store.native.agentLink(agent);
      store.agents.value = (store.agents.value ?? []).map((s) => (s.agent === agent ? setup : s));
      setError(null);
    } catch (e) {
      setError(failureText(e));
    }
    setBusy(null);
  };
  return (
    <section class="settings-section" aria-labelledby="agents-title">
      <h2 id="agents-title">Agent apps</h2>
      <p class="muted">
        Linking adds this program to the app's settings as a tool it can start, so the app's agents can work on your
        projects in this window, whichever configuration folder it runs on. Restart the app after linking it.
      </p>
      {error ? <p class="error-text">{error}</p> : null}
      <ul class="agents">
        {(setups ?? []).map((s) => (
          <li class="agent" key={s.agent}>
            <div>
              <strong>{AGENT_NAMES[s.agent]}</strong>
              <span class={`link-state state-${s.link}`}>{linkStateText(s)}</span>
              <span class="muted agent-config" title={s.config}>
                {s.installed ? s.config : "not installed"}
              </span>
            </div>
            <button onClick={() => void link(s.agent)} disabled={busy !== null || s.link === "linked"}>
              {busy === s.agent ? "Linking…" : s.link === "linked" ? "Linked" : "Link"}
            </button>
          </li>
        ))}
        {setups === null && !error ? <li class="muted">Looking at the agent apps…</li> : null}
      </ul>
    </section>
  );
}

export function SettingsView() {
  return (
    <div class="settings">
      <h1 class="page-title">Settings</h1>
      <section class="settings-section" aria-label="Settings">
        {SETTINGS.map((s) => (
          <Switch key={s.name} {...s} />
        ))}
      </section>
      <McpSection />
      <AgentsSection />
    </div>
  );
}
