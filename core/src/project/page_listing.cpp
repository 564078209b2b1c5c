// The manifest and the page list: which entries are pages, in which order, with what title, and
// whether each shows something the user has not seen yet.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/manifest.hpp"
#include "corvalen/page_list.hpp"
#include "corvalen/project.hpp"
#include "corvalen/shown.hpp"
#include "corvalen/text.hpp"
#include "page_files.hpp"

namespace corvalen {

namespace {

using page_files::is_markdown;
constexpr std::string_view pages_folder = page_files::folder;

// The scan that stands in for the metadata folder stays small whatever the project holds.
constexpr std::size_t scan_levels = 4;
// Counts pages found, while the next limit counts each entry that was not skipped, so a project
// with thousands of images and few pages also ends the scan.
constexpr std::size_t scan_found = 100;
constexpr std::size_t scan_visited = 2000;

// Timelines and recordings are folders in the store but carry their own kinds, so they pass here;
// a plain folder does not.
bool is_page(const Entry& entry) {
  return !entry.hidden && entry.kind != EntryKind::Folder && entry.name != "project.json";
}

// The last dot ends the title: "notes.v2.md" gives "notes.v2". A name without a dot, or whose only
// dot comes first as in ".md", is kept whole, so that the cut never leaves an empty title.
std::string page_title(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return name;
  }
  return name.substr(0, dot);
}

// Pages named in the manifest come in its order; the others after them, by lower-cased name.
void order_pages(std::vector<Entry>& entries, const std::vector<std::string>& order) {
  struct Keyed {
    std::size_t position;
    std::string lower;
    Entry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (Entry& entry : entries) {
    const auto listed = std::find(order.begin(), order.end(), entry.name);
    // With the order "b.md", "a.md", the entries "a.md", "b.md" and "C.md" get 1, 0 and the
    // largest size_t, and come out as "b.md", "a.md", "C.md". A name listed twice counts at its
    // first place; a listed name without an entry adds nothing.
    const std::size_t position = listed == order.end()
                                     ? std::numeric_limits<std::size_t>::max()
                                     : static_cast<std::size_t>(listed - order.begin());
    keyed.push_back({position, text::to_lower(entry.name), std::move(entry)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.position != b.position) {
      return a.position < b.position;
    }
    return a.lower < b.lower;
  });
  entries.clear();
  for (Keyed& k : keyed) {
    entries.push_back(std::move(k.entry));
  }
}

}  // namespace

// Falls back to the default even when the file holds something that is no manifest, so that pages
// can still be listed. That refusal is lost here, so code that writes a manifest back must start
// from `stored_manifest` instead.
page::Manifest Project::manifest(const Store& store) {
  auto manifest = page_files::stored_manifest(store);
  return manifest ? std::move(*manifest) : page::Manifest{};
}

page::Manifest Project::manifest() const {
  return manifest(*store_);
}

ProjectResult<page::Manifest> Project::stored_manifest() const {
  return page_files::stored_manifest(*store_);
}

// An argument that is not given leaves its stored value alone, while a given order replaces the
// whole list. An unreadable manifest file counts as the default and is written anew; one that
// reads but is no manifest stops the call before anything is created or written.
ProjectResult<page::Manifest> Project::set_manifest(std::optional<std::string_view> title,
                                                    std::optional<std::string_view> group,
                                                    std::optional<std::vector<std::string>> order) {
  auto stored = page_files::stored_manifest(*store_);
  if (!stored) {
    return std::unexpected(std::move(stored.error()));
  }
  page::Manifest manifest = std::move(*stored);
  if (title) {
    manifest.title = non_empty(*title);
  }
  if (group) {
    manifest.group = non_empty(*group);
  }
  if (order) {
    manifest.pages = std::move(*order);
  }
  if (auto made = create_folders(pages_folder); !made) {
    return std::unexpected(std::move(made.error()));
  }
  if (auto written = write_text(page::manifest_path(), manifest.to_json()); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return manifest;
}

// A failed listing counts as not set up, and so does a folder that holds no page.
bool Project::is_set_up() const {
  auto entries = page_entries();
  return entries && !entries->empty();
}

// A missing pages folder is an empty list and no error, which is what sends `listing` on to the
// scan.
ProjectResult<std::vector<Entry>> Project::page_entries() const {
  if (store_->kind(pages_folder) != PathKind::Folder) {
    return std::vector<Entry>{};
  }
  auto entries = list(pages_folder);
  if (!entries) {
    return entries;
  }
  std::erase_if(*entries, [](const Entry& entry) { return !is_page(entry); });
  return entries;
}

// Goes through the project level by level, so that when a limit is reached the pages nearest the
// project folder are the ones kept. Folders met at depth 4 count as visited but are not entered.
// Timelines and recordings are taken as pages and not searched for more. One folder that cannot be
// listed fails the whole scan.
ProjectResult<std::vector<Entry>> Project::found_entries() const {
  std::vector<Entry> found;
  std::size_t visited = 0;
  auto full = [&] { return found.size() >= scan_found || visited >= scan_visited; };
  std::vector<std::string> level = {""};
  for (std::size_t depth = 1; depth <= scan_levels && !level.empty() && !full(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& folder : level) {
      auto entries = list(folder);
      if (!entries) {
        return std::unexpected(std::move(entries.error()));
      }
      for (Entry& entry : *entries) {
        // Hidden entries include the archive; the metadata folder has its own listing.
        if (entry.hidden || entry.path == pages_folder) {
          continue;
        }
        ++visited;
        if (entry.kind == EntryKind::Timeline || entry.kind == EntryKind::Recording ||
            (entry.kind == EntryKind::File && is_markdown(entry.name))) {
          found.push_back(std::move(entry));
        } else if (entry.kind == EntryKind::Folder && depth < scan_levels) {
          next.push_back(entry.path);
        }
        // Checked after each entry, so the limits hold within one large folder too; the checks
        // after this loop and in the outer loop's condition then end the scan.
        if (full()) {
          break;
        }
      }
      if (full()) {
        break;
      }
    }
    level = std::move(next);
  }
  // The scan finds entries by depth; the result is by path, whatever level each came from.
  std::stable_sort(found.begin(), found.end(),
                   [](const Entry& a, const Entry& b) { return a.path < b.path; });
  if (found.size() > scan_found) {
    found.resize(scan_found);
  }
  return found;
}

// `out.shown` runs parallel to `out.pages.pages`: the indexes at place i point into
// `out.shown_items` and tell what page i shows. The manifest's order applies only to a project
// that is set up; scanned entries keep their order by path.
ProjectResult<Listing> Project::listing(const page::Manifest& manifest, ShownTimelines* timelines,
                                        PageOutlines* outlines) const {
  auto entries = page_entries();
  if (!entries) {
    return std::unexpected(std::move(entries.error()));
  }
  Listing out;
  out.pages.set_up = !entries->empty();
  if (out.pages.set_up) {
    order_pages(*entries, manifest.pages);
  } else {
    entries = found_entries();
    if (!entries) {
      return std::unexpected(std::move(entries.error()));
    }
  }
  // A copy, so that the seen set's lock is not held while pages and timelines are read.
  const Baselines seen_before = seen_.lock().baselines();
  out.pages.title = manifest.title;
  out.pages.group = manifest.group;
  out.pages.pages.reserve(entries->size());
  out.shown.reserve(entries->size());
  std::vector<std::optional<bool>> changed;  // by item: pages share timelines
  for (Entry& entry : *entries) {
    std::vector<std::size_t> items = shown(entry, out.shown_items, timelines, outlines);
    // `shown` may have added items to the shared list. The new places start empty, meaning not
    // compared yet, and must exist before the indexes in `items` are used below.
    changed.resize(out.shown_items.items.size());
    const bool updated = std::any_of(items.begin(), items.end(), [&](std::size_t at) {
      // Each item is compared at most once, however many pages show it. The search stops at a
      // page's first changed item, so later ones stay empty until another page asks for them.
      if (!changed[at]) {
        const Shown& item = out.shown_items.items[at];
        const auto baseline = seen_before.find(item.path);
        changed[at] =
            shown::changed(item, baseline == seen_before.end() ? nullptr : &baseline->second);
      }
      return *changed[at];
    });
    // Taken before the next line moves `entry` away.
    std::string title = page_title(entry.name);
    out.pages.pages.push_back(Page{std::move(entry), std::move(title), updated});
    out.shown.push_back(std::move(items));
  }
  return out;
}

ProjectResult<Pages> Project::pages() const {
  auto listed = listing(manifest());
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  return std::move(listed->pages);
}

// A title or group that is not set leaves its key out instead of writing null.
json::Value Pages::serialize() const {
  json::Object out;
  if (title) {
    out.set("title", json::Value(*title));
  }
  if (group) {
    out.set("group", json::Value(*group));
  }
  out.set("setUp", json::Value(set_up));
  json::Array list;
  list.reserve(pages.size());
  for (const Page& page : pages) {
    json::Object item;
    item.set("entry", page.entry.to_json());
    item.set("title", json::Value(page.title));
    item.set("updated", json::Value(page.updated));
    list.emplace_back(std::move(item));
  }
  out.set("pages", json::Value(std::move(list)));
  return json::Value(std::move(out));
}

}  // namespace corvalen
