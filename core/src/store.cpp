/*
 * Validates slash-separated project paths, builds whole-file reads, name lists and folder walks on
 * the store's virtual-style primitives read_dir and read_at_most, and implements those primitives
 * over an in-memory map. The map is flat: a key is a full path without leading slash, a node is a
 * File or a Folder, and the empty path means the root. Nesting exists only in the key text, so
 * moving, copying or removing a folder means handling each key below it. Mutating methods take
 * mutex_ and then call static helpers, which work on the map they are given and do not lock.
 */
#include "corvalen/store.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "corvalen/text.hpp"

namespace corvalen {

// Accepts the empty path as the root and otherwise requires each part between slashes to be a real
// name. For "a//b" the first part is "a", then start is 2 and the next slash is also at 2, so the
// part is empty and the path is refused. A leading or trailing slash fails the same way.
IoResult<void> Store::check_path(std::string_view path) {
  if (path.empty()) {
    return {};
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return std::unexpected(IoError{
          std::errc::invalid_argument,
          fmt::format("\"{}\" is not a project path in normal form", text::lossy_utf8(path))});
    }
    if (slash == std::string_view::npos) {
      return {};
    }
    // After a trailing slash this equals path.size(), which substr still accepts; it yields an
    // empty part, and the next pass refuses it.
    start = slash + 1;
  }
}

IoResult<std::string> Store::read(std::string_view path) const {
  auto read = read_at_most(path, std::numeric_limits<std::uint64_t>::max());
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  // No content is over a limit that no size exceeds.
  return std::move(std::get<std::string>(*read));
}

// Content over the limit is not an error here: the OverLimit result is passed on together with the
// modification time.
IoResult<TimedRead> Store::read_timed(std::string_view path, std::uint64_t limit) const {
  auto read = read_at_most(path, limit);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return TimedRead{std::move(*read), modified(path)};
}

IoResult<std::vector<std::string>> Store::names(std::string_view path) const {
  auto listed = read_dir(path);
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  std::vector<std::string> names;
  names.reserve(listed->size());
  for (auto& entry : *listed) {
    names.push_back(std::move(entry.name));
  }
  return names;
}

// Visits folders depth first from an explicit stack, each before the folders below it. The last
// folder pushed is taken first, so with "a" and "b" entered in that order, "b" and all below it
// come before "a". The starting folder has level 1.
IoResult<void> Store::walk(std::string_view path, const WalkOptions& options,
                           const WalkVisitor& visit) const {
  const auto join = [](std::string_view folder, std::string_view name) {
    return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
  };
  struct Ahead {
    std::string path;
    std::uint64_t level;
    std::optional<std::string> own_file;
  };
  std::vector<Ahead> folders;
  folders.push_back({std::string(path), 1, std::nullopt});
  bool first = true;
  while (!folders.empty()) {
    // Moved out rather than referenced, because the pushes below may reallocate the stack.
    const Ahead folder = std::move(folders.back());
    folders.pop_back();
    auto listed = read_dir(folder.path);
    if (!listed) {
      // A folder can disappear between being listed and being read, so a missing one is skipped.
      // The starting folder has to exist, and any other error ends the walk.
      if (!first && listed.error().kind == std::errc::no_such_file_or_directory) {
        continue;
      }
      return std::unexpected(std::move(listed.error()));
    }
    first = false;
    std::vector<WalkedEntry> entries;
    entries.reserve(listed->size());
    for (auto& item : *listed) {
      if (item.is_file && options.folders_only) {
        continue;
      }
      WalkedEntry walked{std::move(item)};
      if (!walked.entry.is_file && walked.entry.exact_name && !options.own_file.empty()) {
        // A failed read just leaves own_file unset and the walk goes on. An OverLimit result
        // counts as a successful read and also reaches options.keep.
        if (auto read = read_at_most(join(join(folder.path, walked.entry.name), options.own_file),
                                     options.limit)) {
          walked.own_file = options.keep(*read);
        }
      }
      entries.push_back(std::move(walked));
    }
    // Child paths are built from this copy, so they do not depend on what the entries hold after
    // visit. names[i] belongs to entries[i], so their order and number must stay the same.
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& walked : entries) {
      names.push_back(walked.entry.name);
    }
    visit({folder.path, folder.level, folder.own_file}, entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      WalkedEntry& walked = entries[i];
      // enter is read only after visit has run. The own_file read above travels with the pushed
      // folder and is handed over when that folder is itself visited.
      if (walked.enter && !walked.entry.is_file && walked.entry.exact_name) {
        folders.push_back(
            {join(folder.path, names[i]), folder.level + 1, std::move(walked.own_file)});
      }
    }
  }
  return {};
}

namespace {

IoError not_found(std::string_view path) {
  return IoError{std::errc::no_such_file_or_directory, fmt::format("{} does not exist", path)};
}

IoError already_exists(std::string_view path) {
  return IoError{std::errc::file_exists, fmt::format("{} already exists", path)};
}

// A path without a slash has the root as its parent, returned as an empty view.
std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `key` moved from below `from` to below `to`.
std::string rebase(std::string_view key, std::string_view from, std::string_view to) {
  // Moving "a/x" from "a" to "c/d" keeps "/x" and gives "c/d/x". The key must begin with from, as
  // the keys from subtree do.
  std::string out(to);
  out += key.substr(from.size());
  return out;
}

}  // namespace

// Adds a Folder node for each missing prefix: "a/b" gives "a", then "a/b". Existing folders are
// left alone, and a file in the way is an error. An empty path adds nothing, so the root gets no
// node here.
IoResult<void> MemoryStore::ensure_dirs(Nodes& nodes, std::string_view path) {
  std::string prefix;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      slash = path.size();
    }
    const std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) {
      continue;
    }
    if (!prefix.empty()) {
      prefix += '/';
    }
    prefix += part;
    const auto found = nodes.find(prefix);
    if (found == nodes.end()) {
      nodes.emplace(prefix, Folder{});
    } else if (std::holds_alternative<File>(found->second)) {
      return std::unexpected(
          IoError{std::errc::not_a_directory, fmt::format("{} is a file", prefix)});
    }
  }
  return {};
}

// Shared preparation for rename and copy; the caller must already hold mutex_. Parent folders of
// the target are created last, so a bad path, a missing source or a taken target leaves the map
// unchanged. The root can be neither source nor target.
IoResult<void> MemoryStore::make_room(Nodes& nodes, std::string_view from, std::string_view to) {
  if (auto checked = check_path(from); !checked) {
    return checked;
  }
  if (auto checked = check_path(to); !checked) {
    return checked;
  }
  if (from.empty() || !nodes.contains(from)) {
    return std::unexpected(not_found(from));
  }
  if (to.empty() || nodes.contains(to)) {
    return std::unexpected(already_exists(to));
  }
  return ensure_dirs(nodes, parent_of(to));
}

// Returns copies of the keys, path itself included, so callers can change the map while going
// through them.
std::vector<std::string> MemoryStore::subtree(const Nodes& nodes, std::string_view path) {
  std::vector<std::string> keys;
  for (auto it = nodes.lower_bound(path); it != nodes.end(); ++it) {
    const std::string_view key = it->first;
    if (!key.starts_with(path)) {
      // Keys that begin with the same text form one run in byte order.
      break;
    }
    // 'ab' begins with 'a' but is not below it.
    if (key.size() == path.size() || key[path.size()] == '/') {
      keys.emplace_back(key);
    }
  }
  return keys;
}

std::optional<PathKind> MemoryStore::kind(std::string_view path) const {
  if (path.empty()) {
    return PathKind::Folder;
  }
  // A malformed path gives the same answer as one that does not exist.
  if (!check_path(path)) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  const auto found = nodes_.find(path);
  if (found == nodes_.end()) {
    return std::nullopt;
  }
  return std::holds_alternative<Folder>(found->second) ? PathKind::Folder : PathKind::File;
}

IoResult<std::vector<DirEntry>> MemoryStore::read_dir(std::string_view path) const {
  if (auto checked = check_path(path); !checked) {
    return std::unexpected(checked.error());
  }
  // kind locks mutex_ itself, so it is called before the lock below is taken. A path that names a
  // file is also reported as not found.
  if (kind(path) != PathKind::Folder) {
    return std::unexpected(not_found(path));
  }
  std::lock_guard lock(mutex_);
  std::vector<DirEntry> entries;
  for (const auto& [key, node] : nodes_) {
    // Goes through the whole map and keeps direct children only. The test for an empty key matters
    // when listing the root, since parent_of("") is "" and would match it.
    if (key.empty() || key == path || parent_of(key) != path) {
      continue;
    }
    DirEntry entry{std::string(name_of(key)), false, std::nullopt};
    if (const auto* file = std::get_if<File>(&node)) {
      entry.is_file = true;
      entry.size = file->bytes.size();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

IoResult<BoundedRead> MemoryStore::read_at_most(std::string_view path, std::uint64_t limit) const {
  if (auto checked = check_path(path); !checked) {
    return std::unexpected(checked.error());
  }
  std::lock_guard lock(mutex_);
  const auto found = nodes_.find(path);
  if (found == nodes_.end() || !std::holds_alternative<File>(found->second)) {
    return std::unexpected(not_found(path));
  }
  const std::string& bytes = std::get<File>(found->second).bytes;
  // The limit is inclusive: 10 bytes pass a limit of 10, while a limit of 9 gives OverLimit{10}.
  if (bytes.size() > limit) {
    return OverLimit{bytes.size()};
  }
  return bytes;
}

IoResult<void> MemoryStore::write(std::string_view path, std::string_view bytes) {
  if (auto checked = check_path(path); !checked) {
    return checked;
  }
  std::lock_guard lock(mutex_);
  // The root is always a folder.
  if (path.empty()) {
    return std::unexpected(already_exists(path));
  }
  if (const auto found = nodes_.find(path);
      found != nodes_.end() && std::holds_alternative<Folder>(found->second)) {
    return std::unexpected(already_exists(path));
  }
  // Parents come first, so a file among them stops the write before the new node is added.
  if (auto made = ensure_dirs(nodes_, parent_of(path)); !made) {
    return made;
  }
  nodes_.insert_or_assign(std::string(path), File{std::string(bytes)});
  return {};
}

IoResult<void> MemoryStore::create_dir_all(std::string_view path) {
  if (auto checked = check_path(path); !checked) {
    return checked;
  }
  std::lock_guard lock(mutex_);
  return ensure_dirs(nodes_, path);
}

IoResult<void> MemoryStore::rename(std::string_view from, std::string_view to) {
  std::lock_guard lock(mutex_);
  if (auto ready = make_room(nodes_, from, to); !ready) {
    return ready;
  }
  for (const auto& key : subtree(nodes_, from)) {
    // Extracting the node allows its key to be changed and moves the file's bytes along without
    // copying them.
    auto node = nodes_.extract(key);
    node.key() = rebase(key, from, to);
    nodes_.insert(std::move(node));
  }
  return {};
}

IoResult<void> MemoryStore::copy(std::string_view from, std::string_view to) {
  std::lock_guard lock(mutex_);
  if (auto ready = make_room(nodes_, from, to); !ready) {
    return ready;
  }
  for (const auto& key : subtree(nodes_, from)) {
    // The source node stays in place. The key list was complete before the first insertion, so
    // nodes added by this loop are not copied again.
    Node duplicate = nodes_.find(key)->second;
    nodes_.insert_or_assign(rebase(key, from, to), std::move(duplicate));
  }
  return {};
}

IoResult<void> MemoryStore::remove(std::string_view path) {
  if (auto checked = check_path(path); !checked) {
    return checked;
  }
  std::lock_guard lock(mutex_);
  if (path.empty() || !nodes_.contains(path)) {
    return std::unexpected(not_found(path));
  }
  // Takes a folder's whole content with it; parent folders stay even when left empty.
  for (const auto& key : subtree(nodes_, path)) {
    nodes_.erase(key);
  }
  return {};
}

}  // namespace corvalen
