// A modal question: focus stays inside it and Escape closes it.

import type { ComponentChildren, RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";

// Closes a menu when a click or the focus lands outside it.
export function useDismiss(box: RefObject<HTMLElement>, close: () => void): void {
  useEffect(() => {
    const outside = (e: Event) => {
      const target = e.target as Node | null;
      if (box.current && target && !box.current.contains(target) && !box.current.parentElement?.contains(target))
        close();
    };
    document.addEventListener("mousedown", outside, true);
    document.addEventListener("focusin", outside, true);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("focusin", outside, true);
    };
  }, [close]);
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
