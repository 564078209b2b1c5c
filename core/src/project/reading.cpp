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

ProjectResult<std::vector<Entry>> Project::list(std::string_view path) const {
  auto folder = existing_folder(*store_, path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  const auto own_type = folder_type(*store_, *folder);
  const bool own_file_hidden = own_type == "timeline" || own_type == "recording";

  std::vector<std::string> pending;
  {
    const Pending locked = pending_reviews();
    for (const auto& [key, text] : locked.baselines()) {
      pending.push_back(key);
    }
  }

  auto listed = store_->read_dir(*folder);
  if (!listed) {
    return std::unexpected(ProjectError::from(listed.error()));
  }

  struct Keyed {
    Entry entry;
    std::string lower;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(listed->size());
  for (auto& item : *listed) {
    if (own_file_hidden && item.name == "metadata.json") {
      continue;
    }
    Entry entry;
    entry.path = paths::join(*folder, item.name);
    if (item.is_file) {
      entry.kind = EntryKind::File;
      entry.media = MediaKind::of(item.name);
      entry.review = std::binary_search(pending.begin(), pending.end(), entry.path);
    } else {
      entry.kind = folder_kind(*store_, entry.path);
      entry.media = MediaKind::Other;
      entry.review = review_at_or_below(pending, entry.path);
    }
    entry.size = item.size;
    entry.hidden = item.name.starts_with('.');
    std::string lower = text::to_lower(item.name);
    entry.name = std::move(item.name);
    keyed.push_back({std::move(entry), std::move(lower)});
  }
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

ProjectResult<std::vector<Entry>> Project::walk(std::string_view path, std::uint64_t depth,
                                                bool include_hidden, bool include_archive) const {
  auto folder = existing_folder(*store_, path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  std::vector<Entry> found;
  std::vector<std::pair<std::string, std::uint64_t>> stack{{std::move(*folder), 1}};
  while (!stack.empty()) {
    auto [current, level] = std::move(stack.back());
    stack.pop_back();
    auto listed = list(current);
    if (!listed) {
      return std::unexpected(std::move(listed.error()));
    }
    for (auto& entry : *listed) {
      const bool stays = (!in_archive(entry.path) || include_archive) &&
                         (!entry.hidden || include_hidden || entry.path == ".archive");
      if (!stays) {
        continue;
      }
      if (entry.kind != EntryKind::File && level < depth) {
        stack.emplace_back(entry.path, level + 1);
      }
      found.push_back(std::move(entry));
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return found;
}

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
  std::uint64_t total = (normal->empty() || *normal == ".archive") ? 0 : 1;
  auto listed = store_->read_dir(*normal);
  if (!listed) {
    return std::unexpected(ProjectError::from(listed.error()));
  }
  for (const auto& item : *listed) {
    auto counted = count(paths::join(*normal, item.name));
    if (!counted) {
      return counted;
    }
    total += *counted;
  }
  return total;
}

ProjectResult<std::string> Project::read_text(std::string_view path) const {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(normal.error()));
  }
  if (store_->kind(*normal) != PathKind::File) {
    return std::unexpected(ProjectError(ProjectError::NotFound{*normal}));
  }
  auto bytes = project_detail::read_within_limit(*store_, *normal);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  return text::lossy_utf8(*bytes);
}

namespace project_detail {

ProjectResult<std::string> read_within_limit(const Store& store, const std::string& path) {
  auto read = store.read_at_most(path, Project::text_limit);
  if (!read) {
    return std::unexpected(ProjectError::from(read.error()));
  }
  if (const auto* over = std::get_if<OverLimit>(&*read)) {
    return std::unexpected(
        ProjectError(ProjectError::TooLarge{path, over->size, Project::text_limit}));
  }
  return std::move(std::get<std::string>(*read));
}

}  // namespace project_detail

}  // namespace corvalen
