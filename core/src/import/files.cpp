/*
 * Copies folder trees and creates new files relative to open folder descriptors. `copy_tree` and
 * `copy_entry` call each other, one folder level per round, and the first failure ends the whole
 * copy with earlier entries left in place. A `ReservedFile` is created, filled through its
 * descriptor or by `copy_from`, then closed; `unnamed_` decides whether its path appears at
 * creation or only in `close`, and so whether dropping it early has a name to remove.
 */
#include "import/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "corvalen/files.hpp"
#include "disk/descriptors.hpp"
#include "disk/temporaries.hpp"

namespace corvalen::import {

namespace {

namespace fs = std::filesystem;

using disk::copy_file;
using disk::open_at;

template <typename T = void>
IoResult<T> last_failure() {
  return std::unexpected(IoError::last_os_error());
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Listing = std::unique_ptr<DIR, DirCloser>;

// The folder `name` beneath `dir`, never through a link.
IoResult<Fd> open_folder(int dir, const char* name) {
  Fd fd(open_at(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!fd.valid()) {
    return last_failure<Fd>();
  }
  return fd;
}

IoResult<void> copy_entry(int from, int to, const char* name, unsigned char type,
                          const fs::path& shown_as) {
  // Some file systems do not report entry types. A link counts as DT_REG here and so takes the
  // same way as DT_LNK: `open_regular` follows it and its target's content is copied.
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return last_failure();
    }
    type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
  }
  if (type == DT_DIR) {
    // An existing folder is merged into. EEXIST also covers a file or link of that name, which
    // `open_folder` then refuses.
    if (::mkdirat(to, name, 0777) != 0 && errno != EEXIST) {
      return last_failure();
    }
    auto source = open_folder(from, name);
    if (!source) {
      return std::unexpected(source.error());
    }
    auto target = open_folder(to, name);
    if (!target) {
      return std::unexpected(target.error());
    }
    return copy_tree(source->get(), target->get(), shown_as);
  }
  auto source = open_regular(from, name, shown_as);
  if (!source) {
    return std::unexpected(source.error());
  }
  // Unlike `ReservedFile`, this replaces the content of a file already there.
  Fd target(open_at(to, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
  if (!target.valid()) {
    return last_failure();
  }
  auto copied = copy_file(source->get(), target.get());
  // A delayed write error may surface only at close, so its result counts as part of the copy.
  if (copied && ::close(target.release()) != 0) {
    copied = last_failure();
  }
  if (!copied) {
    // No half-copied file stays behind.
    ::unlinkat(to, name, 0);
  }
  return copied;
}

}  // namespace

IoResult<Fd> open_regular(int dir, const char* name, const fs::path& shown_as) {
  return disk::open_regular(dir, name, disk::FinalLink::Follow, shown_as.string());
}

IoResult<void> copy_tree(int from, int to, const fs::path& shown_as) {
  // `closedir` also closes the descriptor it was given, so the listing gets a duplicate and `from`
  // stays open for the caller.
  const int listed = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) {
    return last_failure();
  }
  Listing listing(::fdopendir(listed));
  if (!listing) {
    // Saved first, since `close` may overwrite errno.
    const int error = errno;
    ::close(listed);
    return std::unexpected(IoError::from_os(error));
  }
  while (true) {
    auto entry = disk::next_entry(listing.get());
    if (!entry) {
      return std::unexpected(entry.error());
    }
    if (*entry == nullptr) {
      return {};
    }
    const dirent& found = **entry;
    if (auto copied = copy_entry(from, to, found.d_name, found.d_type, shown_as / found.d_name);
        !copied) {
      return copied;
    }
  }
}

IoResult<ReservedFile> ReservedFile::create(const fs::path& root, std::string_view path) {
  Fd folder(open_at(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY));
  if (!folder.valid()) {
    return last_failure<ReservedFile>();
  }
  std::string name;
  std::size_t at = 0;
  // For "a/b/c.png" this opens "a", then "b" beneath it, and leaves "c.png" as the name. Folders
  // must exist already; none is made.
  while (true) {
    const std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) {
      name = std::string(path.substr(at));
      break;
    }
    const std::string part(path.substr(at, slash - at));
    Fd next(open_at(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (!next.valid()) {
      return last_failure<ReservedFile>();
    }
    folder = std::move(next);
    at = slash + 1;
  }
  auto unnamed = disk::create_unnamed(folder.get(), 0666);
  if (!unnamed) {
    return std::unexpected(std::move(unnamed.error()));
  }
  // An empty result without an error means falling back to a file that has its name from the
  // start.
  if (*unnamed) {
    return ReservedFile(std::move(folder), std::move(**unnamed), std::move(name), true);
  }
  Fd file(open_at(folder.get(), name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
  if (!file.valid()) {
    return last_failure<ReservedFile>();
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return last_failure<ReservedFile>();
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(IoError::from_os(EEXIST));
  }
  return ReservedFile(std::move(folder), std::move(file), std::move(name), false);
}

IoResult<void> ReservedFile::copy_from(int source) {
  if (auto copied = copy_file(source, file_.get()); !copied) {
    return copied;
  }
  // The content must reach the disk before `close` can give the file its name.
  if (::fsync(file_.get()) != 0) {
    return last_failure();
  }
  return close();
}

ReservedFile::~ReservedFile() {
  if (file_.valid() && !unnamed_) {
    ::unlinkat(folder_.get(), name_.c_str(), 0);
  }
}

IoResult<void> ReservedFile::close() {
  if (!file_.valid()) {
    return {};
  }
  if (unnamed_) {
    // On failure the file stays unnamed, so the destructor does not unlink whatever holds the
    // name.
    if (auto linked = disk::link_unnamed(file_.get(), folder_.get(), name_); !linked) {
      return linked;
    }
    unnamed_ = false;
  }
  // Once released, the descriptor no longer triggers the destructor's removal, so a failed close
  // unlinks the name here.
  if (::close(file_.release()) != 0) {
    const auto failed = last_failure();
    ::unlinkat(folder_.get(), name_.c_str(), 0);
    return failed;
  }
  return files::flush_folder(folder_.get());
}

}  // namespace corvalen::import
