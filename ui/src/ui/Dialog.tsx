// Dialogs and menus: each takes the focus when it opens, keeps Tab inside, closes on Escape and
// gives the focus back to what had it before.

import type { ComponentChildren, RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

const FOCUSABLE =
  "button:not(:disabled), input:not(:disabled), select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

export function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

// When a dialog or menu opens, its first control (or the one marked data-autofocus) takes the
// focus; the autofocus attribute would have the engine move the focus again later, on its own.
// When it closes, the element that had the focus before gets it back while it is still in the
// page (else `fallback`): at once, or once the closing render is done when it cannot take it yet.
// `ready` holds the first focus back until the box can take it (a menu is placed first). A modal
// box also brings back focus that lands behind it (a click on the backdrop, a script).
export function useFocusInside(
  box: RefObject<HTMLElement>,
  {
    ready = true,
    modal = false,
    fallback = null,
  }: { ready?: boolean; modal?: boolean; fallback?: HTMLElement | null } = {},
): void {
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const back = (e: FocusEvent) => {
      const el = box.current;
      if (el && e.target instanceof Node && !el.contains(e.target)) (focusables(el)[0] ?? el).focus();
    };
    if (modal) document.addEventListener("focusin", back, true);
    return () => {
      document.removeEventListener("focusin", back, true);
      const to = opener?.isConnected && opener !== document.body ? opener : fallback;
      if (!to?.isConnected) return;
      to.focus();
      // Preact takes a closed box away before it draws the rest, so an element the box stood in
      // for (hidden meanwhile) can take the focus only once that render is done.
      if (document.activeElement !== to) queueMicrotask(() => to.isConnected && to.focus());
    };
  }, []);
  useLayoutEffect(() => {
    const el = box.current;
    if (!ready || !el || el.contains(document.activeElement)) return;
    (el.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(el)[0] ?? el).focus();
  }, [ready]);
}

// Escape closes; Tab and Shift+Tab go round the box's own controls (Shift+Tab can arrive with no
// key name, so the key's code serves too). No key goes further, so the window's shortcuts do not
// act behind a dialog.
export function keepKeysInside(e: KeyboardEvent, box: HTMLElement, close: () => void): void {
  e.stopPropagation();
  if (e.key === "Escape") {
    e.preventDefault();
    close();
  } else if (e.key === "Tab" || e.code === "Tab") {
    const all = focusables(box);
    const at = all.indexOf(document.activeElement as HTMLElement);
    const next = at < 0 ? 0 : (at + (e.shiftKey ? -1 : 1) + all.length) % all.length;
    e.preventDefault();
    (all[next] ?? box).focus();
  }
}

// Closes a menu when a click or the focus lands outside it and outside the element it belongs to
// (which toggles it itself).
export function useDismiss(box: RefObject<HTMLElement>, close: () => void, owner?: HTMLElement | null): void {
  useEffect(() => {
    const outside = (e: Event) => {
      const target = e.target as Node | null;
      if (box.current && target && !box.current.contains(target) && !owner?.contains(target)) close();
    };
    document.addEventListener("mousedown", outside, true);
    document.addEventListener("focusin", outside, true);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("focusin", outside, true);
    };
  }, [close, owner]);
}

// A modal question over the window.
export function Dialog({
  title,
  children,
  actions,
  onClose,
}: {
  title: string;
  children: ComponentChildren;
  actions: ComponentChildren;
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  useFocusInside(box, { modal: true });
  return (
    <div class="backdrop" onClick={onClose}>
      <div
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        ref={box}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => keepKeysInside(e, e.currentTarget, onClose)}
      >
        <h2>{title}</h2>
        {children}
        <div class="dialog-actions">{actions}</div>
      </div>
    </div>
  );
}

// A menu drawn over everything, beside the element it belongs to (below it, or above it when there
// is no room below), so no scrolling panel cuts it off. Arrow keys move between its items.
export function Popover({
  anchor,
  children,
  onClose,
  label,
}: {
  anchor: HTMLElement | null;
  children: ComponentChildren;
  onClose: () => void;
  label: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);
  useDismiss(box, onClose, anchor);
  useFocusInside(box, { ready: place !== null, fallback: anchor });
  useLayoutEffect(() => {
    if (!anchor || !box.current) return;
    const a = anchor.getBoundingClientRect();
    const m = box.current.getBoundingClientRect();
    const below = a.bottom + 4 + m.height <= window.innerHeight;
    setPlace({
      top: below ? a.bottom + 4 : Math.max(4, a.top - 4 - m.height),
      left: Math.max(4, Math.min(a.right - m.width, window.innerWidth - m.width - 4)),
    });
  }, [anchor]);
  return (
    <div
      class="menu popover"
      role="menu"
      aria-label={label}
      tabIndex={-1}
      ref={box}
      style={place ? { top: `${place.top}px`, left: `${place.left}px` } : { visibility: "hidden" }}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        const items = focusables(e.currentTarget);
        const at = items.indexOf(document.activeElement as HTMLElement);
        const step: Record<string, number> = { ArrowDown: 1, ArrowUp: -1 };
        const to =
          e.key === "Home"
            ? 0
            : e.key === "End"
              ? items.length - 1
              : step[e.key] !== undefined
                ? at + step[e.key]!
                : null;
        if (to === null) return keepKeysInside(e, e.currentTarget, onClose);
        e.preventDefault();
        e.stopPropagation();
        items[(to + items.length) % items.length]?.focus();
      }}
    >
      {children}
    </div>
  );
}
