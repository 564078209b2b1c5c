#include "disk/folder_trail.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "corvalen/text.hpp"
#include "disk/descriptors.hpp"

namespace corvalen::disk {

namespace {

std::unexpected<IoError> last_failure() {
  return std::unexpected(IoError::last_os_error());
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int open_folder(int dir, const char* name) {
  return open_at(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

IoResult<std::vector<Named>> read_names(int dir) {
  std::vector<Named> names;
  alignas(8) char buffer[1 << 15];
  while (true) {
    const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_failure();
    }
    if (n == 0) {
      return names;
    }
    for (ssize_t at = 0; at < n;) {
      dirent64 entry;
      // Entries are packed by record length; copy the fixed part out rather than cast.
      std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
      const char* name = buffer + at + offsetof(dirent64, d_name);
      if (!is_dot_or_dotdot(name)) {
        names.push_back({std::string(name), entry.d_type});
      }
      at += entry.d_reclen;
    }
  }
}

FolderTrail::FolderTrail(Fd first, std::string shown) : shown_(std::move(shown)) {
  struct stat st {};
  const bool known = ::fstat(first.get(), &st) == 0;
  folders_.push_back({"", known ? st.st_dev : 0, known ? st.st_ino : 0, std::move(first)});
  open_ = 1;
}

IoResult<int> FolderTrail::top() {
  if (folders_.back().fd.valid()) {
    return folders_.back().fd.get();
  }
  Folder& deepest = folders_.back();
  if (left_.valid()) {
    // Straight up from the folder just left: one step whatever the depth, as long as it is still
    // where it was.
    Fd up(open_at(left_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat st {};
    if (up.valid() && ::fstat(up.get(), &st) == 0 && st.st_dev == deepest.device &&
        st.st_ino == deepest.inode) {
      deepest.fd = std::move(up);
      ++open_;
      lowest_open_ = std::min(lowest_open_, folders_.size() - 1);
      keep_within_bound();
      return deepest.fd.get();
    }
  }
  std::size_t above = folders_.size() - 1;
  while (!folders_[above].fd.valid()) {
    --above;  // the first folder is never closed
  }
  for (std::size_t i = above + 1; i < folders_.size(); ++i) {
    Fd fd(open_folder(folders_[i - 1].fd.get(), folders_[i].name.c_str()));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_dev != folders_[i].device ||
        st.st_ino != folders_[i].inode) {
      return std::unexpected(
          IoError{std::errc::no_such_file_or_directory,
                  fmt::format("a folder inside {} was moved while it was being read", shown_)});
    }
    folders_[i].fd = std::move(fd);
    ++open_;
    lowest_open_ = std::min(lowest_open_, i);
    keep_within_bound();
  }
  return folders_.back().fd.get();
}

IoResult<void> FolderTrail::enter(const std::string& name, const struct stat* listed) {
  auto parent = top();
  if (!parent) {
    return std::unexpected(parent.error());
  }
  Fd fd(open_folder(*parent, name.c_str()));
  if (!fd.valid()) {
    return last_failure();
  }
  // A folder put in its place since it was listed is as good a folder of the project, but should
  // it have to be opened again it must be the one listed.
  struct stat st {};
  if (listed != nullptr) {
    st = *listed;
  } else if (::fstat(fd.get(), &st) != 0) {
    return last_failure();
  }
  folders_.push_back({name, st.st_dev, st.st_ino, std::move(fd)});
  left_.reset();
  ++open_;
  keep_within_bound();
  return {};
}

void FolderTrail::keep_within_bound() {
  // The deepest folders are the ones worked in next, so the shallowest go first.
  while (open_ > max_open) {
    while (!folders_[lowest_open_].fd.valid()) {
      ++lowest_open_;
    }
    folders_[lowest_open_].fd.reset();
    --open_;
  }
}

void FolderTrail::leave() {
  if (folders_.size() <= 1) {
    return;
  }
  if (folders_.back().fd.valid()) {
    --open_;
  }
  left_ = std::move(folders_.back().fd);
  folders_.pop_back();
  if (lowest_open_ >= folders_.size()) {
    lowest_open_ = folders_.size() > 1 ? folders_.size() - 1 : 1;
  }
}

}  // namespace corvalen::disk
