// A modal question: focus stays inside it and Escape closes it.

import type { ComponentChildren, RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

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
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    return () => before?.focus();
  }, []);
  return (
    <div class="backdrop" onClick={onClose}>
      <div
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        ref={box}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") onClose();
          if (e.key === "Tab") {
            const focusable = [...(box.current?.querySelectorAll<HTMLElement>("button, input, [tabindex='0']") ?? [])];
            const first = focusable[0];
            const last = focusable[focusable.length - 1];
            if (e.shiftKey && document.activeElement === first) {
              e.preventDefault();
              last?.focus();
            } else if (!e.shiftKey && document.activeElement === last) {
              e.preventDefault();
              first?.focus();
            }
          }
        }}
      >
        <h2>{title}</h2>
        {children}
        <div class="dialog-actions">{actions}</div>
      </div>
    </div>
  );
}

// A menu drawn over everything, beside the element it belongs to (below it, or above it when there
// is no room below), so no scrolling panel cuts it off.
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
      ref={box}
      style={place ? { top: `${place.top}px`, left: `${place.left}px` } : { visibility: "hidden" }}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") {
          onClose();
          anchor?.focus();
        }
        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          const buttons = [...(e.currentTarget as HTMLElement).querySelectorAll("button")];
          const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
          buttons[(at + (e.key === "ArrowDown" ? 1 : -1) + buttons.length) % buttons.length]?.focus();
        }
      }}
    >
      {children}
    </div>
  );
}
