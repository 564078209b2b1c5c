// A timeline or recording folder whose metadata.json is there but does not read: the native side
// lists it as a plain folder and answers that it is no timeline, so the window reads the file
// itself and says plainly that it is damaged, with the reader's words and where to look.

import { jsonSyntaxError } from "../page/jsonSyntax";
import { fileName, join } from "../page/paths";
import { useStore } from "../store";
import { Unreadable, useProjectData } from "./Blocks";
import { Icon } from "./icons";
import { Missing, useExists } from "./Missing";

export interface Damage {
  file: string; // the metadata.json
  what: "timeline" | "recording" | null; // as far as the damaged text still tells
  message: string;
}

// The damage of a folder's metadata.json text, or null when it reads as JSON.
export function damageOf(file: string, text: string): Damage | null {
  const reader = jsonSyntaxError(text);
  if (reader === null) return null;
  const type = /"type"\s*:\s*"(timeline|recording)"/.exec(text)?.[1] as Damage["what"] | undefined;
  const what = type ?? null;
  // The words each file's own reader uses for a text that is not JSON.
  const message =
    what === "timeline" ? `the timeline file cannot be read: ${reader}` : `metadata.json is not valid: ${reader}`;
  return { file, what, message };
}

// The damage of a folder, once its metadata.json has been read (null when there is none, or it
// reads); it follows the file as it changes on disk.
export function useDamage(folder: string | null): Damage | null {
  const file = folder === null ? null : join(folder, "metadata.json");
  const read = useProjectData(file, (s, p) => s.native.request("readText", { path: p }));
  return file !== null && read?.value !== undefined ? damageOf(file, read.value) : null;
}

export function damagedTitle(folder: string, damage: Damage, fallback = "This folder"): string {
  const name = fileName(folder) || fallback;
  return damage.what ? `${name} is a damaged ${damage.what}` : `${name} has a damaged metadata.json`;
}

// The notice, in a folder's own view or in a page's block.
export function DamagedNotice({ folder, damage }: { folder: string; damage: Damage }) {
  const store = useStore();
  return (
    <div class="card error-card damaged-card" role="alert">
      <h2 class="damaged-title">
        <Icon name="damaged" /> {damagedTitle(folder, damage)}
      </h2>
      <p class="damaged-message">{damage.message}</p>
      <p class="damaged-help">
        Its {damage.file} does not read, so nothing in it can be shown or changed here. Mend the file, or ask the agent
        that wrote it to write it again.
      </p>
      <button class="small" onClick={() => void store.guard(store.native.fsReveal(damage.file))}>
        Show metadata.json in the file manager
      </button>
    </div>
  );
}

// The mark on a folder's row in the files panel.
export function DamagedTag({ folder }: { folder: string }) {
  const damage = useDamage(folder);
  if (!damage) return null;
  return (
    <span class="tag damaged-tag" title={`${damagedTitle(folder, damage)}: ${damage.message}`}>
      damaged
    </span>
  );
}

// Why a timeline or recording did not load, told apart: a damaged file, a folder that is not
// there, or the reader's refusal of a file that reads as JSON (a newer version, a missing field).
export function LoadFailure(props: {
  path: string;
  what: "Timeline" | "Recording";
  message: string;
  inBlock?: boolean;
}) {
  const { path, what, message, inBlock } = props;
  const damage = useDamage(path);
  const exists = useExists(path === "" ? null : path);
  if (damage) return <DamagedNotice folder={path} damage={damage} />;
  if (exists === false) return <Missing path={path} className={inBlock ? "player" : undefined} />;
  return <Unreadable title={fileName(path) || what} message={message} heading={inBlock ? 3 : 1} />;
}
