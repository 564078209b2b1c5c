// Arrow keys move between the rows of one list; each list names its rows with data-nav.

export function moveFocus(e: KeyboardEvent, group: string): boolean {
  const keys: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, Home: -Infinity, End: Infinity };
  const by = keys[e.key];
  if (by === undefined || e.altKey || e.ctrlKey || e.metaKey) return false;
  const rows = [...document.querySelectorAll<HTMLElement>(`[data-nav="${group}"]`)];
  const at = rows.indexOf(e.currentTarget as HTMLElement);
  const next =
    by === -Infinity ? 0 : by === Infinity ? rows.length - 1 : Math.min(rows.length - 1, Math.max(0, at + by));
  rows[next]?.focus();
  e.preventDefault();
  return true;
}
