/*
 * Answers the questions that only read the project: listing one folder, walking a tree, searching
 * names, counting items and reading text. Paths from callers are normalized first, then the store
 * walks the folders and hands each one's items to a callback, which picks what to keep and sets
 * `enter` on the folders to go into. `entry_of` turns the kept items into entries, using a sorted
 * copy of the pending review paths taken before the walk. Since that copy is taken once per call,
 * the reviews are not locked while the store is read.
 */
#include <algorithm>
#include <tuple>
#include <utility>
#include <variant>

#include "corvalen/project.hpp"
#include "corvalen/text.hpp"
#include "project/internal.hpp"

namespace corvalen {

namespace {

using project_detail::at_or_below;

constexpr std::size_t search_limit = 200;

bool in_archive(std::string_view path) {
  return at_or_below(path, ".archive");
}

// A normalized path that names an existing folder.
ProjectResult<std::string> existing_folder(const Store& store, std::string_view path) {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(normal.error()));
  }
  const auto kind = store.kind(*normal);
  if (!kind) {
    return std::unexpected(ProjectError(ProjectError::NotFound{*normal}));
  }
  if (*kind != PathKind::Folder) {
    return std::unexpected(ProjectError(ProjectError::NotAFolder{*normal}));
  }
  return normal;
}

// Whether any pending path lies at or below `path`; `pending` is sorted.
bool review_at_or_below(const std::vector<std::string>& pending, std::string_view path) {
  // For "a" and the pending paths "a b/x" and "a/y", the search starts at "a b/x", which shares
  // the prefix but is not below "a", and goes on to "a/y", which is. Stopping at the first path
  // that is not below would miss it.
  const auto it = std::lower_bound(pending.begin(), pending.end(), path);
  // Paths below `path` share its prefix, so they follow it directly in byte order, although
  // siblings such as "a b" may sort between "a" and "a/x".
  for (auto i = it; i != pending.end() && i->starts_with(path); ++i) {
    if (at_or_below(*i, path)) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// The paths with a pending review, sorted; the baseline lock is released on return.
std::vector<std::string> pending_paths(const Project& project) {
  std::vector<std::string> pending;
  const Pending locked = project.pending_reviews();
  for (const auto& [key, text] : locked.baselines()) {
    pending.push_back(key);
  }
  return pending;
}

// The entry of an item listed in `folder`, or nothing for one whose name no project path can
// hold: such an item is never shown, entered or counted, since every operation on the path it
// would be listed under would reach another item or none.
std::optional<Entry> entry_of(std::string_view folder, WalkedEntry& walked,
                              const std::vector<std::string>& pending) {
  DirEntry& item = walked.entry;
  if (!item.exact_name || !paths::is_part(item.name)) {
    return std::nullopt;
  }
  Entry entry;
  entry.path = paths::join(folder, item.name);
  if (item.is_file) {
    entry.kind = EntryKind::File;
    entry.media = MediaKind::of(item.name);
    // A file must match a pending path exactly, while a folder is marked when anything below it is
    // pending. Both searches need `pending` sorted.
    entry.review = std::binary_search(pending.begin(), pending.end(), entry.path);
  } else {
    entry.kind = project_detail::kind_named(walked.own_file);
    entry.media = MediaKind::Other;
    entry.review = review_at_or_below(pending, entry.path);
  }
  entry.size = item.size;
  // Must come before the name is moved out on the next line.
  entry.hidden = item.name.starts_with('.');
  entry.name = std::move(item.name);
  return entry;
}

// Often in order already (a nest of single folders always is), which is cheap to tell.
void sort_by_path(std::vector<Entry>& entries) {
  // Compares whole paths byte by byte, so "a b" comes before "a/x" and a folder's content need not
  // follow it directly.
  const auto by_path = [](const Entry& a, const Entry& b) { return a.path < b.path; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_path)) {
    std::sort(entries.begin(), entries.end(), by_path);
  }
}

// Whether a folder's own "metadata.json" is left out of its listing.
bool hides_own_file(EntryKind kind) {
  return kind == EntryKind::Timeline || kind == EntryKind::Recording;
}

}  // namespace

// Gives the direct items of one folder: the callback enters none of them. The "metadata.json" of a
// timeline or recording is left out, while in a plain folder it is listed like other files.
ProjectResult<std::vector<Entry>> Project::list(std::string_view path) const {
  auto folder = existing_folder(*store_, path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  const bool own_file_hidden = hides_own_file(folder_kind(*store_, *folder));
  const std::vector<std::string> pending = pending_paths(*this);

  struct Keyed {
    Entry entry;
    std::string lower;
  };
  std::vector<Keyed> keyed;
  auto listed = store_->walk(*folder, project_detail::typed_walk(false),
                             [&](const WalkedFolder&, std::vector<WalkedEntry>& items) {
                               keyed.reserve(items.size());
                               for (auto& item : items) {
                                 if (own_file_hidden && item.entry.name == "metadata.json") {
                                   continue;
                                 }
                                 if (auto entry = entry_of(*folder, item, pending)) {
                                   std::string lower = text::to_lower(entry->name);
                                   keyed.push_back({std::move(*entry), std::move(lower)});
                                 }
                               }
                             });
  if (!listed) {
    return std::unexpected(ProjectError::from(listed.error()));
  }
  // The tuple compares false before true: the project's archive folder comes last, files come
  // after folders, timelines and recordings, and names decide the rest without regard to case. So
  // "b" (a folder), "A.md", ".archive" is the order for those three. Names that differ only in
  // case keep the order the store gave them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::forward_as_tuple(a.entry.path == ".archive", a.entry.kind == EntryKind::File,
                                 a.lower) < std::forward_as_tuple(b.entry.path == ".archive",
                                                                  b.entry.kind == EntryKind::File,
                                                                  b.lower);
  });
  std::vector<Entry> entries;
  entries.reserve(keyed.size());
  for (auto& k : keyed) {
    entries.push_back(std::move(k.entry));
  }
  return entries;
}

// A depth of 1 gives the folder's own items, 2 also those one folder further down; 0 gives the
// same as 1, since the first folder is walked in any case.
ProjectResult<std::vector<Entry>> Project::walk(std::string_view path, std::uint64_t depth,
                                                bool include_hidden, bool include_archive) const {
  auto folder = existing_folder(*store_, path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  const std::vector<std::string> pending = pending_paths(*this);
  const bool first_hides_own_file = hides_own_file(folder_kind(*store_, *folder));
  std::vector<Entry> found;
  auto walked = store_->walk(
      *folder, project_detail::typed_walk(false),
      [&](const WalkedFolder& current, std::vector<WalkedEntry>& items) {
        // For the starting folder the kind was read before the walk; folders below it bring the
        // type that the walk kept for them.
        const bool own_file_hidden =
            current.level == 1 ? first_hides_own_file
                               : hides_own_file(project_detail::kind_named(current.own_file));
        for (auto& item : items) {
          if (own_file_hidden && item.entry.name == "metadata.json") {
            continue;
          }
          auto entry = entry_of(current.path, item, pending);
          if (!entry) {
            continue;
          }
          // The archive needs `include_archive` at each level. Its own folder has a hidden name,
          // so it is let through the second test by its path; otherwise asking for the archive
          // without hidden items would find nothing. Hidden items inside the archive still need
          // `include_hidden`.
          const bool stays = (!in_archive(entry->path) || include_archive) &&
                             (!entry->hidden || include_hidden || entry->path == ".archive");
          if (!stays) {
            continue;
          }
          // Reached only by items that stay, so nothing below a left-out folder is visited.
          // Timelines and recordings are entered like plain folders.
          item.enter = entry->kind != EntryKind::File && current.level < depth;
          found.push_back(std::move(*entry));
        }
      });
  if (!walked) {
    return std::unexpected(ProjectError::from(walked.error()));
  }
  sort_by_path(found);
  return found;
}

ProjectResult<Project::TimelinesAndRecordings> Project::timelines_and_recordings() const {
  const std::vector<std::string> pending = pending_paths(*this);
  TimelinesAndRecordings found;
  // The folders that a walk without hidden items and the archive reaches; files play no part.
  auto walked = store_->walk("", project_detail::typed_walk(true),
                             [&](const WalkedFolder& current, std::vector<WalkedEntry>& items) {
                               for (auto& item : items) {
                                 auto entry = entry_of(current.path, item, pending);
                                 if (!entry || entry->hidden || in_archive(entry->path)) {
                                   continue;
                                 }
                                 // Set before the kind is looked at, so that a timeline inside a
                                 // recording or a plain folder is found too.
                                 item.enter = true;
                                 if (entry->kind == EntryKind::Timeline) {
                                   found.timelines.push_back(std::move(*entry));
                                 } else if (entry->kind == EntryKind::Recording) {
                                   found.recordings.push_back(std::move(*entry));
                                 }
                               }
                             });
  if (!walked) {
    return std::unexpected(ProjectError::from(walked.error()));
  }
  for (std::vector<Entry>* list : {&found.timelines, &found.recordings}) {
    sort_by_path(*list);
  }
  return found;
}

// Matches names only, not the folders in a path, and ignores case and white space around the
// query. A query of nothing but white space finds nothing instead of everything.
ProjectResult<std::vector<Entry>> Project::search(std::string_view query, bool include_hidden,
                                                  bool include_archive) const {
  const std::string wanted = text::to_lower(text::trim_white_space(query));
  if (wanted.empty()) {
    return std::vector<Entry>{};
  }
  auto all = walk("", whole_tree, include_hidden, include_archive);
  if (!all) {
    return std::unexpected(std::move(all.error()));
  }
  struct Match {
    Entry entry;
    bool later;  // the name does not begin with the query
  };
  std::vector<Match> matches;
  for (auto& entry : *all) {
    const std::string lower = text::to_lower(entry.name);
    const auto at = lower.find(wanted);
    if (at != std::string::npos) {
      matches.push_back({std::move(entry), at != 0});
    }
  }
  // Names that begin with the query come first, then each group goes by path: for "Int",
  // "z/intro.md" comes before "a/paint.md". The limit is applied after this, so it cuts the
  // weakest matches and not those walked last.
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return std::tie(a.later, a.entry.path) < std::tie(b.later, b.entry.path);
  });
  std::vector<Entry> entries;
  for (auto& match : matches) {
    if (entries.size() == search_limit) {
      break;
    }
    entries.push_back(std::move(match.entry));
  }
  return entries;
}

// Counts files and folders at all depths, hidden ones and each "metadata.json" included, so the
// result can exceed what `list` or `walk` shows. A folder "docs" with "a.md" and "x/b.md" gives 4:
// itself, "a.md", "x" and "b.md".
ProjectResult<std::uint64_t> Project::count(std::string_view path) const {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(normal.error()));
  }
  const auto kind = store_->kind(*normal);
  if (!kind) {
    return std::unexpected(ProjectError(ProjectError::NotFound{*normal}));
  }
  if (*kind == PathKind::File) {
    return 1;
  }
  // The project folder and the archive are containers and do not count themselves.
  std::uint64_t total = (normal->empty() || *normal == ".archive") ? 0 : 1;
  auto walked =
      store_->walk(*normal, {}, [&](const WalkedFolder& folder, std::vector<WalkedEntry>& items) {
        for (auto& item : items) {
          if (item.entry.exact_name && paths::is_part(item.entry.name)) {
            // The archive folder does not count itself.
            total += folder.path.empty() && item.entry.name == ".archive" ? 0 : 1;
            // Also set for the archive folder, so what it holds is counted although the folder
            // itself is not.
            item.enter = !item.entry.is_file;
          }
        }
      });
  if (!walked) {
    return std::unexpected(ProjectError::from(walked.error()));
  }
  return total;
}

ProjectResult<std::string> Project::read_text(std::string_view path) const {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(normal.error()));
  }
  // A folder is reported as not found, the same as a path that names nothing.
  if (store_->kind(*normal) != PathKind::File) {
    return std::unexpected(ProjectError(ProjectError::NotFound{*normal}));
  }
  auto bytes = project_detail::read_within_limit(*store_, *normal);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  // Bytes that are not valid UTF-8 do not fail the read, but the text may then differ from the
  // file, so it must not be taken for the exact bytes.
  return text::lossy_utf8(*bytes);
}

namespace project_detail {

ProjectResult<std::string> read_within_limit(const Store& store, const std::string& path) {
  auto read = read_timed_within_limit(store, path);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return std::move(read->bytes);
}

ProjectResult<TimedText> read_timed_within_limit(const Store& store, const std::string& path) {
  auto read = store.read_timed(path, Project::text_limit);
  if (!read) {
    return std::unexpected(ProjectError::from(read.error()));
  }
  // Must come before the text is taken out below: `std::get` throws when the content holds the
  // over-limit case. The error carries the file's size beside the limit, so the caller can tell
  // how far over it is.
  if (const auto* over = std::get_if<OverLimit>(&read->content)) {
    return std::unexpected(
        ProjectError(ProjectError::TooLarge{path, over->size, Project::text_limit}));
  }
  return TimedText{std::move(std::get<std::string>(read->content)), read->modified};
}

}  // namespace project_detail

}  // namespace corvalen
