// The open project's pages in the page list's order, each marked when it shows something the
// person has not seen, or when an agent's change waits for review.

import { useStore } from "../store";
import { entryIcon, Icon } from "./icons";
import { moveFocus } from "./keys";

export function PageList() {
  const store = useStore();
  const pages = store.pages.value;
  const route = store.route.value;
  const project = store.current.value;
  if (!project) return null;
  const name = pages?.title ?? project.title ?? project.name;
  return (
    <nav class={`page-list${pages?.pages.length === 0 ? " no-pages" : ""}`} aria-label="Pages">
      <header class="panel-head">
        <h2 class="project-name" title={`${name}\n${project.root}`}>
          {name}
        </h2>
        {pages && !pages.setUp && pages.pages.length > 0 ? (
          <span class="muted small-note">Not a project yet: showing the pages found</span>
        ) : null}
      </header>
      <ul>
        {(pages?.pages ?? []).map((page) => {
          const selected = route.view === "item" && route.path === page.entry.path;
          return (
            <li key={page.entry.path}>
              <button
                class={`page-row${selected ? " selected" : ""}`}
                data-nav="pages"
                aria-current={selected ? "page" : undefined}
                onClick={() => store.openItem(page.entry.path, page.entry.kind)}
                onKeyDown={(e) => moveFocus(e, "pages")}
                title={page.entry.path}
              >
                <Icon name={entryIcon(page.entry)} />
                <span class="page-name">{page.title}</span>
                {page.entry.review ? <span class="tag review-tag">review</span> : null}
                {page.updated ? (
                  <span class="dot" aria-label="changed since you last looked" title="Changed since you last looked" />
                ) : null}
              </button>
            </li>
          );
        })}
      </ul>
    </nav>
  );
}
