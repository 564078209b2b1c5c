#include "corvalen/disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "corvalen/files.hpp"
#include "corvalen/text.hpp"
#include "disk/descriptors.hpp"
#include "disk/folder_trail.hpp"
#include "disk/temporaries.hpp"

namespace corvalen {

namespace {

namespace fs = std::filesystem;

using disk::open_at;
using disk::write_all;

std::unexpected<IoError> os_failure(int code) {
  return std::unexpected(IoError::from_os(code));
}

std::unexpected<IoError> last_failure() {
  return os_failure(errno);
}

// An entry's descriptor that names a final link itself rather than what it leads to; also safe on
// pipes and devices, which it never opens for reading.
int open_entry(int dir, const char* name) {
  int fd;
  do {
    fd = ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      slash = path.size();
    }
    if (slash > start) {
      parts.emplace_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return parts;
}

std::string shown(const fs::path& path) {
  return text::lossy_utf8(path.native());
}

fs::path on_disk(const fs::path& root, std::string_view path) {
  return path.empty() ? root : root / std::string(path);
}

IoError through_link(std::string_view path) {
  return IoError{std::errc::permission_denied,
                 fmt::format("\"{}\" goes through a link; links into folders are not followed",
                             text::lossy_utf8(path))};
}

IoError unfollowable_link(std::string_view path) {
  return IoError{
      std::errc::permission_denied,
      fmt::format("\"{}\" is a link to a folder or to something outside the project folder",
                  text::lossy_utf8(path))};
}

IoError already_exists(const fs::path& target) {
  return IoError{std::errc::file_exists, fmt::format("{} already exists", shown(target))};
}

IoError not_regular(const fs::path& path) {
  return IoError{std::errc::invalid_argument, fmt::format("{} is not a regular file", shown(path))};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What `open_entry` sees at `name` beneath `dir`.
struct Found {
  Fd fd;
  struct stat st {};
};

// Stops the walk without an error: the entry does not exist, or a part above it is a file.
bool is_absent(int code) {
  return code == ENOENT || code == ENOTDIR;
}

IoResult<Found> look(int dir, const std::string& name) {
  Found found{Fd(open_entry(dir, name.c_str())), {}};
  if (!found.fd.valid()) {
    return last_failure();
  }
  if (::fstat(found.fd.get(), &found.st) != 0) {
    return last_failure();
  }
  return found;
}

// Where a project path lands once the folders above it have been walked from the root.
struct Place {
  Fd dir;            // the folder holding the last part; invalid when a folder above is missing
  std::string name;  // the last part, "." for the root
  bool exists = false;
  struct stat st {};  // link status of the last part, when it exists
  // For a final link that may be followed: the project path of the file it leads to.
  std::optional<std::string> target;

  [[nodiscard]] bool is_link() const { return exists && S_ISLNK(st.st_mode); }
  [[nodiscard]] bool is_dir() const { return exists && S_ISDIR(st.st_mode); }
};

IoResult<Fd> dup_root(int root_fd) {
  Fd fd(open_at(root_fd, ".", O_PATH | O_DIRECTORY));
  if (!fd.valid()) {
    return last_failure();
  }
  return fd;
}

// The root itself, as the place of the empty path.
IoResult<Place> root_place(Fd root) {
  Place place;
  place.name = ".";
  if (::fstat(root.get(), &place.st) != 0) {
    return last_failure();
  }
  place.exists = true;
  place.dir = std::move(root);
  return place;
}

// Walks a path whose every part must be a real folder, and whose last part must not be a link:
// the path of a link's canonical target, where a link can only have appeared in a race.
// `reported` names the path in refusals.
IoResult<Place> walk_without_links(int root_fd, std::string_view path, std::string_view reported) {
  auto cur = dup_root(root_fd);
  if (!cur) {
    return std::unexpected(cur.error());
  }
  const auto parts = split(path);
  if (parts.empty()) {
    return root_place(std::move(*cur));
  }
  Place place;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto found = look(cur->get(), parts[i]);
    if (!found) {
      return std::unexpected(found.error());
    }
    if (S_ISLNK(found->st.st_mode)) {
      return std::unexpected(unfollowable_link(reported));
    }
    if (i + 1 == parts.size()) {
      place.dir = std::move(*cur);
      place.name = parts[i];
      place.exists = true;
      place.st = found->st;
      return place;
    }
    if (!S_ISDIR(found->st.st_mode)) {
      return os_failure(ENOTDIR);
    }
    *cur = std::move(found->fd);
  }
  return place;
}

// The canonical form of `path`, every link in it followed.
IoResult<fs::path> real_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return last_failure();
  }
  fs::path canonical(resolved);
  std::free(resolved);
  return canonical;
}

// The project path of the regular file inside the project that the link at `path` leads to.
std::optional<std::string> inner_file(const fs::path& root, int root_fd, std::string_view path) {
  const auto canonical = real_path(on_disk(root, path));
  if (!canonical) {
    return std::nullopt;
  }
  auto relative = DiskStore::relative(root, *canonical);
  if (!relative) {
    return std::nullopt;
  }
  // Confirm it through the root's descriptor, so that what is checked is what will be opened.
  auto place = walk_without_links(root_fd, *relative, path);
  if (!place || !S_ISREG(place->st.st_mode)) {
    return std::nullopt;
  }
  return relative;
}

// The walk of `DiskStore::inside`. Folders above the last part are inspected without following
// links; the walk stops quietly only where a part does not exist, and every other failure is
// refused, so that no error lets a link through unseen.
IoResult<Place> resolve(const fs::path& root, int root_fd, std::string_view path,
                        bool follow_last) {
  auto cur = dup_root(root_fd);
  if (!cur) {
    return std::unexpected(cur.error());
  }
  const auto parts = split(path);
  if (parts.empty()) {
    return root_place(std::move(*cur));
  }
  Place place;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto found = look(cur->get(), parts[i]);
    if (!found) {
      if (is_absent(static_cast<int>(found.error().kind))) {
        place.name = parts.back();
        return place;
      }
      return std::unexpected(found.error());
    }
    if (S_ISLNK(found->st.st_mode)) {
      return std::unexpected(through_link(path));
    }
    if (!S_ISDIR(found->st.st_mode)) {
      // A file above the last part: nothing can be at the path.
      place.name = parts.back();
      return place;
    }
    *cur = std::move(found->fd);
  }
  place.name = parts.back();
  if (::fstatat(cur->get(), place.name.c_str(), &place.st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      return last_failure();
    }
  } else {
    place.exists = true;
  }
  place.dir = std::move(*cur);
  if (place.is_link() && follow_last) {
    place.target = inner_file(root, root_fd, path);
    if (!place.target) {
      return std::unexpected(unfollowable_link(path));
    }
  }
  return place;
}

// Creates the folder at `path` and every missing folder above it, one part at a time from the
// root, and answers a descriptor of it. An existing folder is fine; a link on the way is refused
// and never followed.
IoResult<Fd> make_dirs(int root_fd, std::string_view path, std::string_view reported) {
  auto cur = dup_root(root_fd);
  if (!cur) {
    return std::unexpected(cur.error());
  }
  const auto parts = split(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    auto found = look(cur->get(), parts[i]);
    if (!found && found.error().kind == std::errc::no_such_file_or_directory) {
      if (::mkdirat(cur->get(), parts[i].c_str(), 0777) == 0) {
        // A file promised to be in the new folder is lost with the folder's own name.
        if (auto flushed = files::flush_folder(cur->get()); !flushed) {
          return std::unexpected(std::move(flushed.error()));
        }
      } else if (errno != EEXIST) {
        return last_failure();
      }
      found = look(cur->get(), parts[i]);
    }
    if (!found) {
      return std::unexpected(found.error());
    }
    if (S_ISLNK(found->st.st_mode) && !last) {
      return std::unexpected(through_link(reported));
    }
    if (!S_ISDIR(found->st.st_mode)) {
      return os_failure(last ? EEXIST : ENOTDIR);
    }
    *cur = std::move(found->fd);
  }
  return std::move(*cur);
}

// The folder of `place`, created with its missing ancestors when a folder above was missing.
IoResult<Fd> parent_made(int root_fd, Place& place, std::string_view path) {
  if (place.dir.valid()) {
    return std::move(place.dir);
  }
  const auto slash = path.rfind('/');
  return make_dirs(
      root_fd, slash == std::string_view::npos ? std::string_view() : path.substr(0, slash), path);
}

// The place whose content an operation reads: the file a followable link leads to, or the place
// itself.
IoResult<Place> followed(int root_fd, Place place, std::string_view path) {
  if (!place.target) {
    return place;
  }
  return walk_without_links(root_fd, *place.target, path);
}

IoResult<std::string> read_link(int dir, const char* name) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n < 0) {
      return last_failure();
    }
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Opens a regular file for reading, never through a final link.
IoResult<Fd> open_regular(int dir, const std::string& name, const fs::path& shown_as) {
  return disk::open_regular(dir, name.c_str(), disk::FinalLink::Refuse, shown(shown_as));
}

// Copies an entry that is not a folder (`st` its link status) to `to_name` beneath `to_dir`.
IoResult<void> copy_leaf(int from_dir, const std::string& from_name, const struct stat& st,
                         int to_dir, const std::string& to_name, const fs::path& shown_as) {
  if (S_ISLNK(st.st_mode)) {
    auto target = read_link(from_dir, from_name.c_str());
    if (!target) {
      return std::unexpected(target.error());
    }
    if (::symlinkat(target->c_str(), to_dir, to_name.c_str()) != 0) {
      return last_failure();
    }
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(not_regular(shown_as));
  }
  auto source = open_regular(from_dir, from_name, shown_as);
  if (!source) {
    return std::unexpected(source.error());
  }
  Fd target(open_at(to_dir, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!target.valid()) {
    return last_failure();
  }
  if (auto copied = disk::copy_file(source->get(), target.get()); !copied) {
    return copied;
  }
  if (::close(target.release()) != 0) {
    return last_failure();
  }
  return {};
}

// The names in the folder open at `dir` (for reading, not read from before).
IoResult<std::vector<std::string>> names_of(int dir) {
  auto named = disk::read_names(dir);
  if (!named) {
    return std::unexpected(std::move(named.error()));
  }
  std::vector<std::string> names;
  names.reserve(named->size());
  for (auto& entry : *named) {
    names.push_back(std::move(entry.name));
  }
  return names;
}

// The names of the deepest folder of a trail just entered.
IoResult<std::vector<std::string>> names_in(disk::FolderTrail& trail) {
  auto dir = trail.top();
  if (!dir) {
    return std::unexpected(std::move(dir.error()));
  }
  return names_of(*dir);
}

// Copies the entry `from_name` beneath `from_dir` to `to_name` beneath `to_dir`, which must not
// exist. `shown_as` is the source's on-disk path for messages. An entry that vanished after its
// folder was listed is skipped when `skip_vanished` is set. A folder tree is copied without
// recursion and with a bounded number of descriptors however deep it goes.
IoResult<void> copy_entry(int from_dir, const std::string& from_name, int to_dir,
                          const std::string& to_name, const fs::path& shown_as,
                          bool skip_vanished) {
  auto found = look(from_dir, from_name);
  if (!found) {
    if (skip_vanished && found.error().kind == std::errc::no_such_file_or_directory) {
      return {};
    }
    return std::unexpected(found.error());
  }
  if (!S_ISDIR(found->st.st_mode)) {
    return copy_leaf(from_dir, from_name, found->st, to_dir, to_name, shown_as);
  }
  Fd source(disk::open_folder(from_dir, from_name.c_str()));
  if (!source.valid()) {
    return last_failure();
  }
  if (::mkdirat(to_dir, to_name.c_str(), 0777) != 0) {
    return last_failure();
  }
  Fd target(disk::open_folder(to_dir, to_name.c_str()));
  if (!target.valid()) {
    return last_failure();
  }
  disk::FolderTrail from(std::move(source), shown(shown_as));
  disk::FolderTrail to(std::move(target), shown(shown_as));
  fs::path current = shown_as;
  auto first = names_in(from);
  if (!first) {
    return std::unexpected(std::move(first.error()));
  }
  std::vector<std::vector<std::string>> pending{std::move(*first)};
  while (true) {
    if (pending.back().empty()) {
      if (pending.size() == 1) {
        return {};
      }
      pending.pop_back();
      from.leave();
      to.leave();
      current = current.parent_path();
      continue;
    }
    const std::string name = std::move(pending.back().back());
    pending.back().pop_back();
    auto from_dir_now = from.top();
    if (!from_dir_now) {
      return std::unexpected(std::move(from_dir_now.error()));
    }
    auto entry = look(*from_dir_now, name);
    if (!entry) {
      if (entry.error().kind == std::errc::no_such_file_or_directory) {
        continue;
      }
      return std::unexpected(std::move(entry.error()));
    }
    auto to_dir_now = to.top();
    if (!to_dir_now) {
      return std::unexpected(std::move(to_dir_now.error()));
    }
    if (!S_ISDIR(entry->st.st_mode)) {
      if (auto copied =
              copy_leaf(*from_dir_now, name, entry->st, *to_dir_now, name, current / name);
          !copied) {
        return copied;
      }
      continue;
    }
    if (auto entered = from.enter(name, &entry->st); !entered) {
      if (entered.error().kind == std::errc::no_such_file_or_directory) {
        continue;
      }
      return entered;
    }
    if (::mkdirat(*to_dir_now, name.c_str(), 0777) != 0) {
      return last_failure();
    }
    if (auto entered = to.enter(name); !entered) {
      return entered;
    }
    auto names = names_in(from);
    if (!names) {
      return std::unexpected(std::move(names.error()));
    }
    pending.push_back(std::move(*names));
    current /= name;
  }
}

// Deletes everything inside the folder `name` beneath `dir`, never following a link, without
// recursion and with a bounded number of descriptors however deep the tree goes.
IoResult<void> empty_folder(int dir, const std::string& name) {
  Fd first(disk::open_folder(dir, name.c_str()));
  if (!first.valid()) {
    return last_failure();
  }
  disk::FolderTrail trail(std::move(first), name);
  auto names = names_in(trail);
  if (!names) {
    return std::unexpected(std::move(names.error()));
  }
  std::vector<std::vector<std::string>> pending{std::move(*names)};
  std::vector<std::string> entered;  // the folder names from the first one down
  while (true) {
    auto here = trail.top();
    if (!here) {
      return std::unexpected(std::move(here.error()));
    }
    if (pending.back().empty()) {
      if (entered.empty()) {
        return {};
      }
      pending.pop_back();
      trail.leave();
      auto above = trail.top();
      if (!above) {
        return std::unexpected(std::move(above.error()));
      }
      if (::unlinkat(*above, entered.back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return last_failure();
      }
      entered.pop_back();
      continue;
    }
    const std::string child = std::move(pending.back().back());
    pending.back().pop_back();
    if (::unlinkat(*here, child.c_str(), 0) == 0 || errno == ENOENT) {
      continue;
    }
    if (errno != EISDIR) {
      return last_failure();
    }
    if (auto into = trail.enter(child); !into) {
      if (into.error().kind == std::errc::no_such_file_or_directory) {
        continue;
      }
      return into;
    }
    auto inner = names_in(trail);
    if (!inner) {
      return std::unexpected(std::move(inner.error()));
    }
    pending.push_back(std::move(*inner));
    entered.push_back(child);
  }
}

// The content of the regular file open at `fd`, whose status `st` was read from the open file
// (not from whatever the path named when it was walked), or its size when it is over `limit`.
IoResult<BoundedRead> read_bounded(int fd, struct stat st, std::uint64_t limit) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) {
    return OverLimit{size};
  }
  // One byte past the limit tells a file that grew since fstat (or whose size it does not report,
  // as in /proc) from one that fits, without reading the rest of it.
  const std::uint64_t wanted =
      limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[1 << 16];
  while (bytes.size() < wanted) {
    const std::uint64_t left = wanted - bytes.size();
    const ssize_t n =
        ::read(fd, buffer, left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_failure();
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() <= limit) {
    return bytes;
  }
  // Grown past the limit while being read: its size now, which is at least what was read, says
  // more than the count of bytes this read stopped at.
  std::uint64_t seen = bytes.size();
  if (::fstat(fd, &st) == 0) {
    seen = std::max(seen, static_cast<std::uint64_t>(st.st_size));
  }
  return OverLimit{seen};
}

// Opens `path` beneath the root in one lookup, refusing every link on the way and at its end
// (RESOLVE_NO_SYMLINKS), with `flags` and O_NOFOLLOW; otherwise the error number. Only ENOENT
// settles anything: the part found missing had nothing but real folders above it, as the walk
// from the root would find. Any other failure, a link or a missing openat2 among them, leaves the
// case to that walk, which explains it. The empty path (the root itself) is never opened so.
std::expected<Fd, int> open_beneath(int root_fd, std::string_view path, int flags) {
  if (path.empty()) {
    return std::unexpected(EINVAL);
  }
  const std::string relative(path);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(errno);
  }
  return Fd(static_cast<int>(fd));
}

// Milliseconds since 1970 of a file time; nothing before 1970 or past what 64 bits hold.
std::optional<std::uint64_t> millis_since_1970(const struct timespec& time) {
  if (time.tv_sec < 0) {
    return std::nullopt;
  }
  std::uint64_t millis = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(time.tv_sec), std::uint64_t{1000},
                             &millis) ||
      __builtin_add_overflow(millis, static_cast<std::uint64_t>(time.tv_nsec / 1000000), &millis)) {
    return std::nullopt;
  }
  return millis;
}

// The status of what `path` names when no link is on the way or at its end; otherwise the error
// number as `open_beneath` gives it (ELOOP for a final link).
std::expected<struct stat, int> status_beneath(int root_fd, std::string_view path) {
  const auto fd = open_beneath(root_fd, path, O_PATH);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    return std::unexpected(errno);
  }
  if (S_ISLNK(st.st_mode)) {
    return std::unexpected(ELOOP);
  }
  return st;
}

// `read_bounded` with the time of the file it read.
IoResult<TimedRead> read_timed_at(int fd, const struct stat& st, std::uint64_t limit) {
  auto content = read_bounded(fd, st, limit);
  if (!content) {
    return std::unexpected(std::move(content.error()));
  }
  return TimedRead{std::move(*content), millis_since_1970(st.st_mtim)};
}

// The read of a regular file reached without any link, from one lookup: what the walk from the
// root would read there, or its refusal of a missing file. Nothing where the walk must decide (a
// link, anything but a regular file, any other failure to open).
std::optional<IoResult<TimedRead>> read_beneath(int root_fd, std::string_view path,
                                                std::uint64_t limit) {
  // Not blocking, as in `disk::open_regular`: a pipe opened for reading would wait for a writer.
  const auto fd = open_beneath(root_fd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    return fd.error() == ENOENT ? std::optional(os_failure(ENOENT)) : std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  // Of the flags F_SETFL changes only O_NONBLOCK was set; a regular file's reads never block.
  ::fcntl(fd->get(), F_SETFL, 0);
  return read_timed_at(fd->get(), st, limit);
}

// The folder at `path`, opened for listing; a final link is followed only to a file, so it is
// refused here.
IoResult<Fd> open_listed(const fs::path& root, int root_fd, std::string_view path) {
  auto place = resolve(root, root_fd, path, true);
  if (!place) {
    return std::unexpected(place.error());
  }
  if (!place->exists) {
    return os_failure(ENOENT);
  }
  if (!place->is_dir()) {
    return os_failure(ENOTDIR);
  }
  Fd folder(disk::open_folder(place->dir.get(), place->name.c_str()));
  if (!folder.valid()) {
    return last_failure();
  }
  return folder;
}

// One entry of a folder as the disk holds it: listed as `read_dir` lists it, with its own name's
// bytes and its link status.
struct Listed {
  DirEntry entry;
  std::string name;
  struct stat st {};
};

std::string joined(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

// The regular file whose content a read of `path` gives, opened for reading.
IoResult<Fd> open_content(const fs::path& root, int root_fd, std::string_view path) {
  auto place = resolve(root, root_fd, path, true);
  if (!place) {
    return std::unexpected(place.error());
  }
  if (!place->exists) {
    return os_failure(ENOENT);
  }
  auto content = followed(root_fd, std::move(*place), path);
  if (!content) {
    return std::unexpected(content.error());
  }
  const fs::path shown_as = on_disk(root, content->target.value_or(std::string(path)));
  if (!S_ISREG(content->st.st_mode) && !S_ISDIR(content->st.st_mode)) {
    return std::unexpected(not_regular(shown_as));
  }
  return open_regular(content->dir.get(), content->name, shown_as);
}

// The entries of the folder open at `dir` (for reading), whose path is `path`. A link to a file
// inside the project is listed with that file's size; a link to a folder or out of the project
// is left out.
IoResult<std::vector<Listed>> list_folder(const fs::path& root, int root_fd, int dir,
                                          std::string_view path) {
  auto names = disk::read_names(dir);
  if (!names) {
    return std::unexpected(std::move(names.error()));
  }
  std::vector<Listed> entries;
  entries.reserve(names->size());
  for (auto& named : *names) {
    Listed listed;
    if (::fstatat(dir, named.name.c_str(), &listed.st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed, as the temporary file of a finished write is.
      if (errno == ENOENT) {
        continue;
      }
      return last_failure();
    }
    listed.entry.exact_name = text::is_utf8(named.name);
    listed.entry.name = listed.entry.exact_name ? named.name : text::lossy_utf8(named.name);
    listed.entry.is_file = true;
    const struct stat& st = listed.st;
    if (S_ISDIR(st.st_mode)) {
      listed.entry.is_file = false;
    } else if (S_ISLNK(st.st_mode)) {
      const std::string link_path = joined(path, named.name);
      if (const auto target = inner_file(root, root_fd, link_path)) {
        if (auto reached = walk_without_links(root_fd, *target, link_path)) {
          listed.entry.size = static_cast<std::uint64_t>(reached->st.st_size);
        }
      } else {
        struct stat followed_st {};
        if (::fstatat(dir, named.name.c_str(), &followed_st, 0) == 0) {
          // A link to a folder or out of the project is not shown at all.
          continue;
        }
      }
    } else if (S_ISREG(st.st_mode)) {
      listed.entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    listed.name = std::move(named.name);
    entries.push_back(std::move(listed));
  }
  return entries;
}

// The folders in the folder open at `dir` (for reading), listed as `list_folder` lists them;
// everything else is left out without its status being read where the listing tells its type.
IoResult<std::vector<Listed>> list_subfolders(int dir) {
  auto names = disk::read_names(dir);
  if (!names) {
    return std::unexpected(std::move(names.error()));
  }
  std::vector<Listed> folders;
  for (auto& named : *names) {
    if (named.type != DT_DIR && named.type != DT_UNKNOWN) {
      continue;
    }
    Listed listed;
    if (::fstatat(dir, named.name.c_str(), &listed.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;
      }
      return last_failure();
    }
    if (!S_ISDIR(listed.st.st_mode)) {
      continue;
    }
    listed.entry.exact_name = text::is_utf8(named.name);
    listed.entry.name = listed.entry.exact_name ? named.name : text::lossy_utf8(named.name);
    listed.name = std::move(named.name);
    folders.push_back(std::move(listed));
  }
  return folders;
}

// Opens `child/file` beneath the folder `dir` for reading without following any link on the way,
// so a folder swapped for a link meanwhile cannot lead the read elsewhere; a final link fails
// with ELOOP. Never blocks on a pipe.
int open_own_file(int dir, const std::string& child, std::string_view file) {
  const std::string relative = fmt::format("{}/{}", child, file);
  struct open_how how {};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) {
    return static_cast<int>(fd);
  }
  // Without openat2: the folder first, then the file beneath it, neither through a link.
  Fd folder(open_at(dir, child.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
  if (!folder.valid()) {
    return -1;
  }
  const std::string name(file);
  return open_at(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

// A new file holding `bytes`, put in the folder open at `dir` under a temporary name of the
// sweepable form, flushed first: a crash leaves the old file or the new one, never an empty one
// under the name. Unnamed while it is filled where the file system allows, so a writer killed
// meanwhile leaves nothing at all.
IoResult<std::string> put_temporary(int dir, const std::string& name, std::string_view bytes) {
  auto temp = disk::temporary_name(name);
  if (!temp) {
    return std::unexpected(std::move(temp.error()));
  }
  auto unnamed = disk::create_unnamed(dir, 0666);
  if (!unnamed) {
    return std::unexpected(std::move(unnamed.error()));
  }
  // Whether the temporary name stands in the folder, to be taken away again on a failure.
  bool has_name = !*unnamed;
  Fd file = has_name
                ? Fd(open_at(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666))
                : std::move(**unnamed);
  if (!file.valid()) {
    return last_failure();
  }
  IoResult<void> written = write_all(file.get(), bytes);
  if (written && ::fsync(file.get()) != 0) {
    written = last_failure();
  }
  if (written && !has_name) {
    written = disk::link_unnamed(file.get(), dir, *temp);
    has_name = written.has_value();
  }
  if (written && ::close(file.release()) != 0) {
    written = last_failure();
  }
  if (!written) {
    if (has_name) {
      ::unlinkat(dir, temp->c_str(), 0);
    }
    return std::unexpected(std::move(written.error()));
  }
  return std::move(*temp);
}

// Replaces the file `name` in the folder open at `dir` with one holding `bytes`, in one step, and
// answers once the folder holds the new file on the disk.
IoResult<void> replace_file(int dir, const std::string& name, std::string_view bytes) {
  auto temp = put_temporary(dir, name, bytes);
  if (!temp) {
    return std::unexpected(std::move(temp.error()));
  }
  if (::renameat(dir, temp->c_str(), dir, name.c_str()) != 0) {
    const auto failed = last_failure();
    ::unlinkat(dir, temp->c_str(), 0);
    return failed;
  }
  return files::flush_folder(dir);
}

// Flushes the folders on both sides of a rename that succeeded, each once.
IoResult<void> flush_renamed(int from_dir, int to_dir) {
  if (auto flushed = files::flush_folder(to_dir); !flushed) {
    return flushed;
  }
  struct stat from {};
  struct stat to {};
  if (::fstat(from_dir, &from) == 0 && ::fstat(to_dir, &to) == 0 && same_file(from, to)) {
    return {};
  }
  return files::flush_folder(from_dir);
}

}  // namespace

// One lock per target path, alive while someone holds or waits for it.
class DiskStore::WriteLocks {
 public:
  class Guard {
   public:
    Guard(WriteLocks& locks, std::string key) : locks_(locks), key_(std::move(key)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { locks_.release(key_); }

   private:
    WriteLocks& locks_;
    std::string key_;
  };

  Guard acquire(std::string_view key) {
    std::unique_lock lock(mutex_);
    auto [slot, inserted] = slots_.try_emplace(std::string(key));
    ++slot->second.waiting;
    released_.wait(lock, [&] { return !slot->second.held; });
    --slot->second.waiting;
    slot->second.held = true;
    return Guard(*this, std::string(key));
  }

 private:
  struct Slot {
    bool held = false;
    int waiting = 0;
  };

  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      const auto slot = slots_.find(key);
      slot->second.held = false;
      if (slot->second.waiting == 0) {
        slots_.erase(slot);
      }
    }
    released_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Slot, std::less<>> slots_;

 public:
  // The folders this store has written into, each cleared once of abandoned temporaries.
  disk::SweptFolders swept;
};

DiskStore::DiskStore(std::filesystem::path root, Fd root_fd)
    : root_(std::move(root)),
      root_fd_(std::move(root_fd)),
      write_locks_(std::make_unique<WriteLocks>()) {}

DiskStore::~DiskStore() = default;

IoResult<std::shared_ptr<DiskStore>> DiskStore::open(const std::filesystem::path& folder) {
  auto resolved = real_path(folder);
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  fs::path canonical = std::move(*resolved);
  Fd fd(open_at(AT_FDCWD, canonical.c_str(), O_PATH | O_NOFOLLOW));
  if (!fd.valid()) {
    return last_failure();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return last_failure();
  }
  if (S_ISLNK(st.st_mode)) {
    // Replaced by a link since it was resolved.
    return os_failure(ELOOP);
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(
        IoError{std::errc::not_a_directory, fmt::format("{} is not a folder", shown(canonical))});
  }
  return std::shared_ptr<DiskStore>(new DiskStore(std::move(canonical), std::move(fd)));
}

IoResult<Fd> DiskStore::open_root(const std::filesystem::path& root, std::string_view path) {
  if (auto checked = check_path(path); !checked) {
    return std::unexpected(checked.error());
  }
  Fd root_fd(open_at(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY));
  if (!root_fd.valid()) {
    return last_failure();
  }
  return root_fd;
}

IoResult<std::filesystem::path> DiskStore::inside(const std::filesystem::path& root,
                                                  std::string_view path, bool follow_last) {
  auto root_fd = open_root(root, path);
  if (!root_fd) {
    return std::unexpected(root_fd.error());
  }
  if (auto place = resolve(root, root_fd->get(), path, follow_last); !place) {
    return std::unexpected(place.error());
  }
  return on_disk(root, path);
}

IoResult<Fd> DiskStore::open_file(const std::filesystem::path& root, std::string_view path) {
  auto root_fd = open_root(root, path);
  if (!root_fd) {
    return std::unexpected(root_fd.error());
  }
  return open_content(root, root_fd->get(), path);
}

IoResult<Fd> DiskStore::open_folder(const std::filesystem::path& root, std::string_view path) {
  auto root_fd = open_root(root, path);
  if (!root_fd) {
    return std::unexpected(root_fd.error());
  }
  return open_listed(root, root_fd->get(), path);
}

bool DiskStore::links_to_inner_file(const std::filesystem::path& root,
                                    const std::filesystem::path& link) {
  const auto canonical = real_path(link);
  struct stat st {};
  return canonical && relative(root, *canonical).has_value() &&
         ::stat(canonical->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> DiskStore::relative(const std::filesystem::path& root,
                                               const std::filesystem::path& path) {
  auto it = path.begin();
  for (const auto& part : root) {
    if (part.empty()) {
      continue;  // a trailing separator
    }
    while (it != path.end() && it->empty()) {
      ++it;
    }
    if (it == path.end() || *it != part) {
      return std::nullopt;
    }
    ++it;
  }
  std::string out;
  for (; it != path.end(); ++it) {
    const auto& part = it->native();
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      return std::nullopt;
    }
    if (!out.empty()) {
      out += '/';
    }
    out += text::lossy_utf8(part);
  }
  return out;
}

std::optional<PathKind> DiskStore::kind(std::string_view path) const {
  if (!check_path(path)) {
    return std::nullopt;
  }
  if (const auto st = status_beneath(root_fd_.get(), path)) {
    return S_ISDIR(st->st_mode) ? PathKind::Folder : PathKind::File;
  } else if (st.error() == ENOENT) {
    return std::nullopt;
  }
  // A final link of any sort is there, so it reads as a file; only a link above the last part
  // makes the path unusable.
  auto place = resolve(root_, root_fd_.get(), path, false);
  if (!place || !place->exists) {
    return std::nullopt;
  }
  return place->is_dir() ? PathKind::Folder : PathKind::File;
}

IoResult<std::vector<DirEntry>> DiskStore::read_dir(std::string_view path) const {
  if (auto checked = check_path(path); !checked) {
    return std::unexpected(checked.error());
  }
  auto folder = open_listed(root_, root_fd_.get(), path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  auto listed = list_folder(root_, root_fd_.get(), folder->get(), path);
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  std::vector<DirEntry> entries;
  entries.reserve(listed->size());
  for (auto& item : *listed) {
    entries.push_back(std::move(item.entry));
  }
  return entries;
}

IoResult<std::vector<std::string>> DiskStore::names(std::string_view path) const {
  if (auto checked = check_path(path); !checked) {
    return std::unexpected(checked.error());
  }
  auto folder = open_listed(root_, root_fd_.get(), path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  return names_of(folder->get());
}

IoResult<BoundedRead> DiskStore::read_at_most(std::string_view path, std::uint64_t limit) const {
  auto read = read_timed(path, limit);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return std::move(read->content);
}

IoResult<TimedRead> DiskStore::read_timed(std::string_view path, std::uint64_t limit) const {
  if (auto checked = check_path(path); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto plain = read_beneath(root_fd_.get(), path, limit)) {
    return std::move(*plain);
  }
  auto file = open_content(root_, root_fd_.get(), path);
  if (!file) {
    return std::unexpected(file.error());
  }
  // The size and time of the open file, not of whatever the path named when it was walked.
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) {
    return last_failure();
  }
  return read_timed_at(file->get(), st, limit);
}

IoResult<void> DiskStore::write(std::string_view path, std::string_view bytes) {
  if (auto checked = check_path(path); !checked) {
    return checked;
  }
  if (path.empty()) {
    return os_failure(EISDIR);
  }
  const auto turn = write_locks_->acquire(path);
  auto place = resolve(root_, root_fd_.get(), path, true);
  if (!place) {
    return std::unexpected(place.error());
  }
  auto dir = parent_made(root_fd_.get(), *place, path);
  if (!dir) {
    return std::unexpected(dir.error());
  }
  write_locks_->swept.sweep(dir->get());
  return replace_file(dir->get(), place->name, bytes);
}

IoResult<void> DiskStore::create_dir_all(std::string_view path) {
  if (auto checked = check_path(path); !checked) {
    return checked;
  }
  if (auto place = resolve(root_, root_fd_.get(), path, true); !place) {
    return std::unexpected(place.error());
  }
  if (auto made = make_dirs(root_fd_.get(), path, path); !made) {
    return std::unexpected(made.error());
  }
  return {};
}

IoResult<void> DiskStore::rename(std::string_view from, std::string_view to) {
  if (auto checked = check_path(from); !checked) {
    return checked;
  }
  if (auto checked = check_path(to); !checked) {
    return checked;
  }
  if (from.empty() || to.empty()) {
    return os_failure(EBUSY);
  }
  auto source = resolve(root_, root_fd_.get(), from, false);
  if (!source) {
    return std::unexpected(source.error());
  }
  auto target = resolve(root_, root_fd_.get(), to, true);
  if (!target) {
    return std::unexpected(target.error());
  }
  if (!source->exists) {
    return os_failure(ENOENT);
  }
  // The same entry under two spellings (a letter-case change on a file system that ignores case)
  // may be renamed onto itself. Both sides are compared without following links: following them
  // would let a link be renamed over the file it leads to, destroying it.
  const bool same = target->exists && same_file(source->st, target->st);
  const fs::path target_on_disk = on_disk(root_, to);
  if (target->exists && !same) {
    return std::unexpected(already_exists(target_on_disk));
  }
  auto dir = parent_made(root_fd_.get(), *target, to);
  if (!dir) {
    return std::unexpected(dir.error());
  }
  if (same) {
    if (::renameat(source->dir.get(), source->name.c_str(), dir->get(), target->name.c_str()) !=
        0) {
      return last_failure();
    }
    return flush_renamed(source->dir.get(), dir->get());
  }
  // Something created at the target since the check must not be silently replaced.
  if (::renameat2(source->dir.get(), source->name.c_str(), dir->get(), target->name.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return flush_renamed(source->dir.get(), dir->get());
  }
  if (errno == EEXIST) {
    return std::unexpected(already_exists(target_on_disk));
  }
  if (errno != EINVAL) {
    return last_failure();
  }
  // A file system without RENAME_NOREPLACE, or a folder moved into itself: check, then rename,
  // which reports the latter by itself.
  struct stat st {};
  if (::fstatat(dir->get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::unexpected(already_exists(target_on_disk));
  }
  if (::renameat(source->dir.get(), source->name.c_str(), dir->get(), target->name.c_str()) != 0) {
    return last_failure();
  }
  return flush_renamed(source->dir.get(), dir->get());
}

IoResult<void> DiskStore::copy(std::string_view from, std::string_view to) {
  if (auto checked = check_path(from); !checked) {
    return checked;
  }
  if (auto checked = check_path(to); !checked) {
    return checked;
  }
  // A copy into its own subtree would list its own output and never end.
  if (from.empty() || to == from || (to.starts_with(from) && to[from.size()] == '/')) {
    return os_failure(EINVAL);
  }
  auto source = resolve(root_, root_fd_.get(), from, true);
  if (!source) {
    return std::unexpected(source.error());
  }
  auto target = resolve(root_, root_fd_.get(), to, true);
  if (!target) {
    return std::unexpected(target.error());
  }
  if (target->exists) {
    return std::unexpected(already_exists(on_disk(root_, to)));
  }
  if (!source->exists) {
    return os_failure(ENOENT);
  }
  auto content = followed(root_fd_.get(), std::move(*source), from);
  if (!content) {
    return std::unexpected(content.error());
  }
  auto dir = parent_made(root_fd_.get(), *target, to);
  if (!dir) {
    return std::unexpected(dir.error());
  }
  const fs::path shown_as = on_disk(root_, content->target.value_or(std::string(from)));
  auto copied =
      copy_entry(content->dir.get(), content->name, dir->get(), target->name, shown_as, false);
  if (!copied && copied.error().kind == std::errc::file_exists) {
    return std::unexpected(already_exists(on_disk(root_, to)));
  }
  if (!copied) {
    // The target was free, so what stands there now is the partial copy: it goes again.
    struct stat st {};
    if (::fstatat(dir->get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode) && empty_folder(dir->get(), target->name)) {
        ::unlinkat(dir->get(), target->name.c_str(), AT_REMOVEDIR);
      } else if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dir->get(), target->name.c_str(), 0);
      }
    }
  }
  return copied;
}

IoResult<void> DiskStore::remove(std::string_view path) {
  if (auto checked = check_path(path); !checked) {
    return checked;
  }
  if (path.empty()) {
    return std::unexpected(
        IoError{std::errc::permission_denied, "the project folder itself cannot be removed"});
  }
  auto place = resolve(root_, root_fd_.get(), path, false);
  if (!place) {
    return std::unexpected(place.error());
  }
  if (!place->exists) {
    return os_failure(ENOENT);
  }
  if (place->is_dir()) {
    if (auto emptied = empty_folder(place->dir.get(), place->name); !emptied) {
      return emptied;
    }
    if (::unlinkat(place->dir.get(), place->name.c_str(), AT_REMOVEDIR) != 0) {
      return last_failure();
    }
    return {};
  }
  if (::unlinkat(place->dir.get(), place->name.c_str(), 0) != 0) {
    return last_failure();
  }
  return {};
}

IoResult<void> DiskStore::walk(std::string_view path, const WalkOptions& options,
                               const WalkVisitor& visit) const {
  if (auto checked = check_path(path); !checked) {
    return checked;
  }
  auto first = open_listed(root_, root_fd_.get(), path);
  if (!first) {
    return std::unexpected(std::move(first.error()));
  }
  // What is kept of a folder's own file, read beneath the folder holding it; a link there is read
  // through the path, where the link rules apply. The bytes go as soon as they are looked at.
  const auto own_file_of = [&](int dir, const std::string& name,
                               const std::string& parent_path) -> std::optional<std::string> {
    Fd file(open_own_file(dir, name, options.own_file));
    if (!file.valid()) {
      if (errno != ELOOP) {
        return std::nullopt;
      }
      auto read = read_at_most(joined(joined(parent_path, name), options.own_file), options.limit);
      return read ? std::optional(options.keep(*read)) : std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return std::nullopt;
    }
    auto read = read_bounded(file.get(), st, options.limit);
    return read ? std::optional(options.keep(*read)) : std::nullopt;
  };
  // Lists the deepest folder of the trail and answers the folders the visitor enters.
  struct Child {
    std::string name;  // on disk
    std::string path;
    struct stat st;  // as listed
    std::optional<std::string> own_file;
  };
  const auto visit_folder =
      [&](int dir, const std::string& folder_path, std::uint64_t level,
          const std::optional<std::string>& own) -> IoResult<std::vector<Child>> {
    auto listed = options.folders_only ? list_subfolders(dir)
                                       : list_folder(root_, root_fd_.get(), dir, folder_path);
    if (!listed) {
      return std::unexpected(std::move(listed.error()));
    }
    std::vector<WalkedEntry> entries;
    entries.reserve(listed->size());
    for (auto& item : *listed) {
      WalkedEntry walked{std::move(item.entry)};
      if (S_ISDIR(item.st.st_mode) && !options.own_file.empty()) {
        walked.own_file = own_file_of(dir, item.name, folder_path);
      }
      entries.push_back(std::move(walked));
    }
    visit({folder_path, level, own}, entries);
    std::vector<Child> children;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].enter && !entries[i].entry.is_file && entries[i].entry.exact_name) {
        std::string child_path = joined(folder_path, (*listed)[i].name);
        children.push_back({std::move((*listed)[i].name), std::move(child_path), (*listed)[i].st,
                            std::move(entries[i].own_file)});
      }
    }
    // Visited last first, so the walk goes into them in listing order.
    std::reverse(children.begin(), children.end());
    return children;
  };
  disk::FolderTrail trail(std::move(*first), shown(on_disk(root_, path)));
  auto children = visit_folder(*trail.top(), std::string(path), 1, std::nullopt);
  if (!children) {
    return std::unexpected(std::move(children.error()));
  }
  // The folders still to enter, one list per folder of the trail.
  std::vector<std::vector<Child>> pending{std::move(*children)};
  while (!pending.empty()) {
    if (pending.back().empty()) {
      pending.pop_back();
      trail.leave();
      continue;
    }
    const Child child = std::move(pending.back().back());
    pending.back().pop_back();
    if (auto entered = trail.enter(child.name, &child.st); !entered) {
      // Gone, or no longer a folder, since its parent was listed.
      const auto kind = entered.error().kind;
      if (kind == std::errc::no_such_file_or_directory || kind == std::errc::not_a_directory ||
          kind == std::errc::too_many_symbolic_link_levels) {
        continue;
      }
      return std::unexpected(std::move(entered.error()));
    }
    auto dir = trail.top();
    if (!dir) {
      return std::unexpected(std::move(dir.error()));
    }
    auto inner = visit_folder(*dir, child.path, trail.depth(), child.own_file);
    if (!inner) {
      return std::unexpected(std::move(inner.error()));
    }
    pending.push_back(std::move(*inner));
  }
  return {};
}

std::optional<std::uint64_t> DiskStore::modified(std::string_view path) const {
  if (!check_path(path)) {
    return std::nullopt;
  }
  if (const auto st = status_beneath(root_fd_.get(), path)) {
    return millis_since_1970(st->st_mtim);
  } else if (st.error() == ENOENT) {
    return std::nullopt;
  }
  auto place = resolve(root_, root_fd_.get(), path, true);
  if (!place || !place->exists) {
    return std::nullopt;
  }
  auto content = followed(root_fd_.get(), std::move(*place), path);
  if (!content) {
    return std::nullopt;
  }
  return millis_since_1970(content->st.st_mtim);
}

IoResult<void> copy_recursive(const std::filesystem::path& source,
                              const std::filesystem::path& target) {
  // Split each path into its folder and its last name, so that only the last part is treated
  // without following links.
  const auto split_last = [](const fs::path& path) {
    fs::path clean = path.lexically_normal();
    if (!clean.has_filename() && clean.has_parent_path() && clean != clean.root_path()) {
      clean = clean.parent_path();
    }
    fs::path folder = clean.parent_path();
    return std::pair{folder.empty() ? fs::path(".") : folder, clean.filename().string()};
  };
  const auto [source_dir, source_name] = split_last(source);
  const auto [target_dir, target_name] = split_last(target);
  if (source_name.empty() || target_name.empty() || source_name == ".." || target_name == "..") {
    return os_failure(EINVAL);
  }
  Fd from(open_at(AT_FDCWD, source_dir.c_str(), O_PATH | O_DIRECTORY));
  if (!from.valid()) {
    return last_failure();
  }
  Fd to(open_at(AT_FDCWD, target_dir.c_str(), O_PATH | O_DIRECTORY));
  if (!to.valid()) {
    return last_failure();
  }
  return copy_entry(from.get(), source_name, to.get(), target_name, source, false);
}

}  // namespace corvalen
