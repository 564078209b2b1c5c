#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvalen/project.hpp"
#include "corvalen/text.hpp"
#include "disk/temporaries.hpp"
#include "project/internal.hpp"
#include "project/locks.hpp"

namespace corvalen {

namespace {

using project_detail::at_or_below;

// Parallel creators meet one another only by chance, and each meeting moves them on by one name,
// so this many in a row means the store keeps refusing for another reason.
constexpr int max_claim_attempts = 10000;

// How long a folder must have stood unchanged before a listing of it is kept.
constexpr std::uint64_t settled_ms = 100;

// The result carries only the error, so one call serves functions that return ProjectResult<void>
// as well as those that return ProjectResult<std::string>.
template <typename T>
std::unexpected<ProjectError> fail(T kind) {
  return std::unexpected(ProjectError(std::move(kind)));
}

ProjectResult<std::string> normalized(std::string_view path) {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(normal.error()));
  }
  return normal;
}

// The normal form of a path that a rename or a move may take away from where it is: something
// there, and neither the archive folder nor the project folder itself.
ProjectResult<std::string> movable(const Store& store, std::string_view path) {
  auto normal = normalized(path);
  if (!normal) {
    return normal;
  }
  // Existence is tested first, so ".archive" in a project that has no archive yet answers
  // NotFound, not ArchiveFolderItself.
  if (!store.kind(*normal)) {
    return fail(ProjectError::NotFound{*normal});
  }
  if (*normal == ".archive") {
    return fail(ProjectError::ArchiveFolderItself{});
  }
  if (normal->empty()) {
    return fail(ProjectError::ProjectFolderItself{});
  }
  return normal;
}

// A name split at its last dot (not a leading one); the extension keeps its dot.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  // "song.tar.gz" gives "song.tar" and ".gz". ".env" and "notes" give the whole name and an empty
  // extension. Both views point into the caller's name and must not outlive it.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {name, {}};
  }
  return {name.substr(0, dot), name.substr(dot)};
}

// The free-name candidates of a name: the name itself (n = 0), then stem, " ", n + 1, extension.
std::string numbered(std::string_view name, std::uint64_t n) {
  if (n == 0) {
    return std::string(name);
  }
  const auto [stem, extension] = split_extension(name);
  // The first numbered candidate carries 2, since the plain name counts as the first: "take.wav"
  // goes on to "take 2.wav" for n = 1 and "take 3.wav" for n = 2.
  return fmt::format("{} {}{}", stem, n + 1, extension);
}

// Which free-name candidates of `name` the names in a folder hold: entry n for candidate n, for
// as many candidates as there are names (one past them is always free).
std::vector<bool> candidates_in(const std::vector<std::string>& names, std::string_view name) {
  std::vector<bool> taken(names.size() + 1, false);
  const auto [stem, extension] = split_extension(name);
  for (const std::string& held : names) {
    if (held == name) {
      taken[0] = true;
      continue;
    }
    // "stem N.ext" with N written as `numbered` writes it: from 2, no leading zero.
    if (held.size() <= stem.size() + 1 + extension.size() || !held.starts_with(stem) ||
        held[stem.size()] != ' ' || !held.ends_with(extension)) {
      continue;
    }
    const std::string_view digits = std::string_view(held).substr(
        stem.size() + 1, held.size() - stem.size() - 1 - extension.size());
    if (digits.empty() || digits.size() > 19 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    std::uint64_t number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (number >= 2 && number - 1 < taken.size()) {
      taken[number - 1] = true;
    }
  }
  return taken;
}

std::string copy_name(std::string_view name) {
  const auto [stem, extension] = split_extension(name);
  return fmt::format("{} copy{}", stem, extension);
}

bool already_exists(const IoError& error) {
  return error.kind == std::errc::file_exists;
}

}  // namespace

ProjectResult<void> Project::not_the_archive(std::string_view path) {
  // Only the first part of the path counts, compared without regard to ASCII case. ".archive/a"
  // passes, while ".archive" alone and ".Archive/a" are refused; the latter would be the real
  // archive on a file system that ignores case. "a/.archive" passes, because its first part is
  // "a".
  const auto slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  if (!text::ascii_iequals(first, ".archive")) {
    return {};
  }
  // The real archive may be written into, never named on its own.
  if (first == ".archive" && slash != std::string_view::npos) {
    return {};
  }
  return fail(ProjectError::ReservedForArchive{std::string(first)});
}

std::string Project::free_name(std::string_view folder, std::string_view name) const {
  // One listing of the folder rather than a look-up per candidate, which would grow with the
  // number of items already under the name.
  const std::vector<bool> taken = taken_candidates(folder, name);
  for (std::uint64_t n = 0;; ++n) {
    if (n < taken.size() && taken[n]) {
      continue;
    }
    std::string candidate = numbered(name, n);
    if (!store_->kind(paths::join(folder, candidate))) {
      return candidate;
    }
  }
}

std::vector<bool> Project::taken_candidates(std::string_view folder, std::string_view name) const {
  const auto modified = store_->modified(folder);
  if (modified) {
    const std::lock_guard lock(locks_->names);
    auto& kept = locks_->taken_names;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->folder == folder && it->name == name && it->modified == *modified) {
        std::rotate(it, it + 1, kept.end());
        return kept.back().taken;
      }
    }
  }
  auto names = store_->names(folder);
  if (!names) {
    return {};
  }
  std::vector<bool> taken = candidates_in(*names, name);
  // A folder changed within the last moments may change again within the same tick of its
  // clock, which its time would not show.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (modified && now >= 0 && static_cast<std::uint64_t>(now) > *modified + settled_ms) {
    const std::lock_guard lock(locks_->names);
    auto& kept = locks_->taken_names;
    std::erase_if(kept, [&](const Locks::TakenNames& entry) {
      return entry.folder == folder && entry.name == name;
    });
    if (kept.size() >= Locks::taken_names_kept) {
      kept.erase(kept.begin());
    }
    kept.push_back({std::string(folder), std::string(name), *modified, taken});
  }
  return taken;
}

void Project::took_candidate(std::string_view folder, std::string_view name,
                             std::vector<bool> taken, std::uint64_t n) const {
  // The creation changed the folder's time; the candidates found taken stay right with this one
  // added, unless something else changed the folder in the same moment: a later creation then
  // meets what it made as an item already there, or passes over a name it freed.
  const auto modified = store_->modified(folder);
  const std::lock_guard lock(locks_->names);
  auto& kept = locks_->taken_names;
  std::erase_if(kept, [&](const Locks::TakenNames& entry) {
    return entry.folder == folder && entry.name == name;
  });
  if (!modified) {
    return;
  }
  if (n >= taken.size()) {
    taken.resize(n + 1, false);
  }
  taken[n] = true;
  if (kept.size() >= Locks::taken_names_kept) {
    kept.erase(kept.begin());
  }
  kept.push_back({std::string(folder), std::string(name), *modified, std::move(taken)});
}

ProjectResult<std::string> Project::claim(
    std::string_view folder, std::string_view name,
    const std::function<IoResult<void>(const std::string&)>& place,
    const std::vector<bool>* known) {
  const std::vector<bool> taken = known != nullptr ? *known : taken_candidates(folder, name);
  int attempts = 0;
  for (std::uint64_t n = 0;; ++n) {
    if (n < taken.size() && taken[n]) {
      continue;
    }
    std::string path = paths::join(folder, numbered(name, n));
    if (store_->kind(path)) {
      continue;
    }
    auto placed = place(path);
    if (placed) {
      took_candidate(folder, name, taken, n);
      return path;
    }
    if (!already_exists(placed.error()) || ++attempts >= max_claim_attempts) {
      return std::unexpected(ProjectError::from(placed.error()));
    }
  }
}

ProjectResult<std::string> Project::claim_through_scratch(
    std::string_view folder, std::string_view name,
    const std::function<IoResult<void>(const std::string&)>& make) {
  auto scratch_leaf = disk::scratch_name();
  if (!scratch_leaf) {
    return std::unexpected(ProjectError::from(scratch_leaf.error()));
  }
  const std::string scratch = paths::join(folder, *scratch_leaf);
  // Asked before the scratch item changes the folder.
  const std::vector<bool> taken = taken_candidates(folder, name);
  if (auto made = make(scratch); !made) {
    (void)store_->remove(scratch);
    return std::unexpected(ProjectError::from(made.error()));
  }
  auto claimed = claim(
      folder, name, [&](const std::string& path) { return store_->rename(scratch, path); }, &taken);
  if (!claimed) {
    (void)store_->remove(scratch);
  }
  return claimed;
}

ProjectResult<std::string> Project::create_folder(std::string_view parent, std::string_view name) {
  if (auto valid = paths::validate_name(name); !valid) {
    return std::unexpected(ProjectError(valid.error()));
  }
  auto folder = normalized(parent);
  if (!folder) {
    return folder;
  }
  // The parent has to exist already; unlike create_folders, this makes no missing folders on the
  // way.
  const auto kind = store_->kind(*folder);
  if (!kind) {
    return fail(ProjectError::NotFound{*folder});
  }
  if (*kind != PathKind::Folder) {
    return fail(ProjectError::NotAFolder{*folder});
  }
  // The archive test sees the trimmed name, the one that will be used, so blanks around ".archive"
  // do not get it past the test.
  const std::string trimmed = text::trim_white_space(name);
  if (auto allowed = not_the_archive(paths::join(*folder, trimmed)); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // A folder that another caller just created under the same name must not be handed out twice:
  // the new folder is made aside and renamed to its name, which fails when the name was taken.
  return claim_through_scratch(*folder, trimmed, [&](const std::string& scratch) {
    return store_->create_dir_all(scratch);
  });
}

ProjectResult<std::string> Project::create_folders(std::string_view path) {
  auto normal = normalized(path);
  if (!normal) {
    return normal;
  }
  // Each part of the path is validated on its own: "a/b/c" is tested as "a", "b" and "c". The loop
  // tests before it looks at what is left, so an empty path is also put to validate_name once.
  std::string_view rest = *normal;
  do {
    const auto slash = rest.find('/');
    if (auto valid = paths::validate_name(rest.substr(0, slash)); !valid) {
      return std::unexpected(ProjectError(valid.error()));
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  } while (!rest.empty());
  if (auto allowed = not_the_archive(*normal); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // Only the full path is tested for a file here. A file standing in place of a folder further up
  // is left for create_dir_all to report.
  if (store_->kind(*normal) == PathKind::File) {
    return fail(ProjectError::NotAFolder{*normal});
  }
  if (auto made = store_->create_dir_all(*normal); !made) {
    return std::unexpected(ProjectError::from(made.error()));
  }
  return normal;
}

ProjectResult<std::string> Project::rename(std::string_view path, std::string_view new_name) {
  auto old_path = movable(*store_, path);
  if (!old_path) {
    return old_path;
  }
  if (auto valid = paths::validate_name(new_name); !valid) {
    return std::unexpected(ProjectError(valid.error()));
  }
  // The new name replaces the last part only: "a/x.wav" renamed to " y.wav " becomes "a/y.wav". A
  // name that is taken is an error here, not a reason to number it as move_into does.
  std::string new_path = paths::join(paths::parent(*old_path), text::trim_white_space(new_name));
  if (new_path == *old_path) {
    return old_path;
  }
  if (auto allowed = not_the_archive(new_path); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // A change of letter case only is reported as existing by a file system that ignores case.
  if (store_->kind(new_path) && !text::ascii_iequals(new_path, *old_path)) {
    return fail(ProjectError::AlreadyExists{new_path});
  }
  {
    // The store and the history keys change under one lock, so whoever holds the edit lock finds
    // histories under the path where the item lies.
    const EditsGuard edits = lock_edits();
    if (auto renamed = store_->rename(*old_path, new_path); !renamed) {
      return std::unexpected(ProjectError::from(renamed.error()));
    }
    follow_histories(edits.histories(), *old_path, new_path);
  }
  // The edit lock ended with the block above, so the two locks are not held together.
  reviews_.lock().moved(*old_path, new_path);
  return new_path;
}

ProjectResult<std::string> Project::move_into(std::string_view path, std::string_view folder) {
  auto old_path = movable(*store_, path);
  if (!old_path) {
    return old_path;
  }
  auto target = normalized(folder);
  if (!target) {
    return target;
  }
  const auto kind = store_->kind(*target);
  if (!kind) {
    return fail(ProjectError::NotFound{*target});
  }
  if (*kind != PathKind::Folder) {
    return fail(ProjectError::NotAFolder{*target});
  }
  // Moving "a" into "a" or into "a/b" would put a folder inside itself.
  if (at_or_below(*target, *old_path)) {
    return fail(ProjectError::IntoItself{});
  }
  // Without this early return, claim would find the item's own name taken and turn "x.wav" into "x
  // 2.wav".
  if (*target == paths::parent(*old_path)) {
    return old_path;
  }
  const std::string name = paths::file_name(*old_path);
  if (auto allowed = not_the_archive(paths::join(*target, name)); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  ProjectResult<std::string> moved;
  {
    const EditsGuard edits = lock_edits();
    moved = claim(*target, name, [&](const std::string& candidate) {
      return store_->rename(*old_path, candidate);
    });
    if (!moved) {
      return moved;
    }
    // Follows *moved, not the wanted name, because claim may have settled on a numbered one.
    follow_histories(edits.histories(), *old_path, *moved);
  }
  reviews_.lock().moved(*old_path, *moved);
  return moved;
}

// The item keeps its place in the tree below the archive: "a/b.wav" goes to ".archive/a/b.wav", or
// to a numbered name beside it when that is taken. The answer is the path it ended up at.
ProjectResult<std::string> Project::archive(std::string_view path) {
  auto old_path = normalized(path);
  if (!old_path) {
    return old_path;
  }
  if (!store_->kind(*old_path)) {
    return fail(ProjectError::NotFound{*old_path});
  }
  if (old_path->empty()) {
    return fail(ProjectError::ProjectFolderItself{});
  }
  if (*old_path == ".archive") {
    return fail(ProjectError::ArchiveFolderItself{});
  }
  if (old_path->starts_with(".archive/")) {
    return fail(ProjectError::AlreadyArchived{*old_path});
  }
  ProjectResult<std::string> merged;
  {
    const EditsGuard edits = lock_edits();
    merged = merge_into(*old_path, ".archive/" + *old_path);
    // Runs even when the merge failed, because part of a folder may have moved by then. Only
    // histories whose timeline is gone are dropped, so those of items left behind stay.
    forget_departed_histories(edits.histories(), *old_path);
  }
  if (!merged) {
    return merged;
  }
  // Pending reviews are dropped only after a complete merge, and saved only when at least one was
  // removed.
  Pending pending = reviews_.lock();
  const std::string& gone = *old_path;
  if (pending.remove_if([&](const std::string& key) { return at_or_below(key, gone); }) > 0) {
    pending.save();
  }
  return merged;
}

ProjectResult<std::string> Project::merge_into(std::string_view from, std::string_view to) {
  const std::string parent = paths::parent(to);
  if (store_->kind(parent) == PathKind::File) {
    return fail(ProjectError::NotAFolder{parent});
  }
  if (auto made = store_->create_dir_all(parent); !made) {
    return std::unexpected(ProjectError::from(made.error()));
  }
  if (store_->kind(from) == PathKind::Folder && store_->kind(to) == PathKind::Folder) {
    // The names as the store holds them: one that is not UTF-8 moves under its own bytes, as it
    // does when its folder moves whole, where its listed form would name nothing.
    auto names = store_->names(from);
    if (!names) {
      return std::unexpected(ProjectError::from(names.error()));
    }
    for (const auto& name : *names) {
      auto inner = merge_into(paths::join(from, name), paths::join(to, name));
      if (!inner) {
        return inner;
      }
    }
    if (auto removed = store_->remove(from); !removed) {
      return std::unexpected(ProjectError::from(removed.error()));
    }
    return std::string(to);
  }
  return claim(parent, paths::file_name(to),
               [&](const std::string& candidate) { return store_->rename(from, candidate); });
}

// Removes path if it is an empty folder, then each parent that this leaves empty. For
// ".archive/a/b" that is "b", then "a"; the loop stops at ".archive", which lacks the trailing
// slash, so the archive folder itself stays. A path outside the archive is left alone.
ProjectResult<void> Project::prune_archive(std::string_view path) {
  std::string current(path);
  while (current.starts_with(".archive/")) {
    auto listed = store_->read_dir(current);
    if (!listed) {
      return std::unexpected(ProjectError::from(listed.error()));
    }
    if (!listed->empty()) {
      return {};
    }
    if (auto removed = store_->remove(current); !removed) {
      return std::unexpected(ProjectError::from(removed.error()));
    }
    current = paths::parent(current);
  }
  return {};
}

// The test reads the store as it is now, so this has to run after the move, not before it.
void Project::forget_departed_histories(Histories& histories, std::string_view path) const {
  std::erase_if(histories, [&](const auto& entry) {
    return at_or_below(entry.first, path) && folder_type(*store_, entry.first) != "timeline";
  });
}

void Project::follow_histories(Histories& histories, std::string_view from, std::string_view to) {
  // Histories already filed under the destination belong to something that is no longer there, and
  // would otherwise mix with those arriving.
  std::erase_if(histories, [&](const auto& entry) { return at_or_below(entry.first, to); });
  // Entries are taken out first and put back after the loop, so the walk over the map never meets
  // a key it has just changed.
  std::vector<std::pair<std::string, History>> moving;
  for (auto it = histories.begin(); it != histories.end();) {
    if (at_or_below(it->first, from)) {
      // Only the leading part changes: moving "a" to "b" turns "a/cut" into "b/cut", and "a"
      // itself into "b".
      moving.emplace_back(std::string(to) + it->first.substr(from.size()), std::move(it->second));
      it = histories.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, history] : moving) {
    histories.insert_or_assign(std::move(key), std::move(history));
  }
}

ProjectResult<std::string> Project::duplicate(std::string_view path) {
  auto original = normalized(path);
  if (!original) {
    return original;
  }
  if (!store_->kind(*original)) {
    return fail(ProjectError::NotFound{*original});
  }
  if (original->empty()) {
    return fail(ProjectError::ProjectFolderItself{});
  }
  if (*original == ".archive") {
    return fail(ProjectError::ArchiveFolderItself{});
  }
  const std::string parent = paths::parent(*original);
  const std::string copy = copy_name(paths::file_name(*original));
  if (auto allowed = not_the_archive(paths::join(parent, copy)); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // The wanted name already holds the word "copy", and claim numbers from there: "x.wav" gives "x
  // copy.wav", then "x copy 2.wav".
  return claim(parent, copy,
               [&](const std::string& candidate) { return store_->copy(*original, candidate); });
}

// Writes straight to the path and replaces a file that is there; create_file is the one that picks
// a free name.
ProjectResult<std::string> Project::write_file(std::string_view path, std::string_view bytes) {
  auto normal = normalized(path);
  if (!normal) {
    return normal;
  }
  if (*normal == ".archive") {
    return fail(ProjectError::ArchiveFolderItself{});
  }
  if (normal->empty()) {
    return fail(ProjectError::ProjectFolderItself{});
  }
  if (auto allowed = not_the_archive(*normal); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // In a recording or timeline folder this file is refused, whatever the bytes. In other folders
  // it is a file like the rest.
  if (paths::file_name(*normal) == "metadata.json") {
    switch (folder_kind(*store_, paths::parent(*normal))) {
      case EntryKind::Recording:
        return fail(ProjectError::RecordingOwnFile{*normal});
      case EntryKind::Timeline:
        return fail(ProjectError::TimelineOwnFile{*normal});
      default:
        break;
    }
  }
  if (store_->kind(*normal) == PathKind::Folder) {
    return fail(ProjectError::AlreadyExists{*normal});
  }
  if (auto written = store_->write(*normal, bytes); !written) {
    return std::unexpected(ProjectError::from(written.error()));
  }
  return normal;
}

ProjectResult<std::string> Project::write_text(std::string_view path, std::string_view text) {
  auto written = write_file(path, text);
  if (!written) {
    return written;
  }
  Pending pending = reviews_.lock();
  // A text equal to the baseline leaves nothing to review, so the review ends. This looks up the
  // normalized path that write_file answered, not the path as given.
  if (const std::string* baseline = pending.find(*written); baseline && *baseline == text) {
    pending.end(*written);
  }
  return written;
}

namespace {

// The checks shared by the operations that choose a free path in a folder; answers the
// normalized folder (now existing) and the trimmed name.
ProjectResult<std::pair<std::string, std::string>> free_place(Store& store, std::string_view folder,
                                                              std::string_view name) {
  if (auto valid = paths::validate_name(name); !valid) {
    return std::unexpected(ProjectError(valid.error()));
  }
  auto normal = paths::normalize(folder);
  if (!normal) {
    return std::unexpected(ProjectError(normal.error()));
  }
  std::string trimmed = text::trim_white_space(name);
  if (auto allowed = Project::not_the_archive(paths::join(*normal, trimmed)); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  if (store.kind(*normal) == PathKind::File) {
    return std::unexpected(ProjectError(ProjectError::NotAFolder{*normal}));
  }
  // The one change made here comes after all the tests, so a refused request leaves no new folder
  // behind.
  if (auto made = store.create_dir_all(*normal); !made) {
    return std::unexpected(ProjectError::from(made.error()));
  }
  return std::pair{std::move(*normal), std::move(trimmed)};
}

}  // namespace

// The folder is created if missing, but the path answered is only free at this moment and nothing
// is put there.
ProjectResult<std::string> Project::free_path(std::string_view folder, std::string_view name) {
  auto place = free_place(*store_, folder, name);
  if (!place) {
    return std::unexpected(std::move(place.error()));
  }
  return paths::join(place->first, free_name(place->first, place->second));
}

ProjectResult<std::string> Project::create_file(std::string_view folder, std::string_view name,
                                                std::string_view bytes) {
  // The content is written whole aside first, so the file appears under its name complete.
  return create_through(folder, name,
                        [&](const std::string& scratch) { return store_->write(scratch, bytes); });
}

ProjectResult<std::string> Project::create_through(
    std::string_view folder, std::string_view name,
    const std::function<IoResult<void>(const std::string&)>& make) {
  auto place = free_place(*store_, folder, name);
  if (!place) {
    return std::unexpected(std::move(place.error()));
  }
  return claim_through_scratch(place->first, place->second, make);
}

}  // namespace corvalen
