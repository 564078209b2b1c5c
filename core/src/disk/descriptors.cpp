/*
 * Wraps Linux file calls so that errno comes back as an IoError result, apart from open_at, which
 * hands back the raw descriptor or a negative value and leaves errno to its caller. Opening and
 * copying retry when a signal interrupts them. open_regular builds on open_at, and copy_file
 * finishes the content before it touches permissions.
 */
#include "disk/descriptors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

namespace corvalen::disk {

namespace {

std::unexpected<IoError> last_failure() {
  return std::unexpected(IoError::last_os_error());
}

IoResult<void> copy_content(int from, int to) {
  // copy_file_range lets the file system share or offload the data; fall back to plain reads
  // where it cannot.
  while (true) {
    // Null offsets make the call advance both descriptors' own positions, so the read loop below
    // can carry on from wherever this one stopped.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) {
      continue;
    }
    if (n == 0) {
      return {};
    }
    if (errno == EINTR) {
      continue;
    }
    // These errors say the call cannot serve this pair of files; others, such as a full disk, end
    // the copy.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      break;
    }
    return last_failure();
  }
  std::string buffer(1 << 17, '\0');
  while (true) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_failure();
    }
    if (n == 0) {
      return {};
    }
    if (auto written = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !written) {
      return written;
    }
  }
}

bool is_dot_or_dotdot(const char* name) {
  // Each test runs only if the one before it held, so a short name is never read past its
  // terminator; "..." and ".git" both give false.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int open_at(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

IoResult<Fd> open_regular(int dir, const char* name, FinalLink link, std::string_view shown) {
  // Not blocking: opening a pipe for reading would otherwise wait for a writer.
  const int follow = link == FinalLink::Follow ? 0 : O_NOFOLLOW;
  Fd fd(open_at(dir, name, O_RDONLY | follow | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    return last_failure();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return last_failure();
  }
  // The check is made on the open descriptor, so it describes the very file that will be read even
  // if the name is replaced meanwhile.
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(IoError::from_os(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        IoError{std::errc::invalid_argument, fmt::format("{} is not a regular file", shown)});
  }
  // Reads of a regular file never block; clearing the flag keeps the read loop plain.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) {
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

IoResult<void> copy_file(int from, int to) {
  if (auto copied = copy_content(from, to); !copied) {
    return copied;
  }
  struct stat st {};
  // The mask drops the set-id and sticky bits: 04755 becomes 0755. Unlike a mode given at
  // creation, fchmod is not narrowed by the umask.
  if (::fstat(from, &st) != 0 || ::fchmod(to, st.st_mode & 0777) != 0) {
    return last_failure();
  }
  return {};
}

IoResult<const dirent*> next_entry(DIR* listing) {
  while (true) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // only a zero set beforehand tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) {
        return last_failure();
      }
      return nullptr;
    }
    if (!is_dot_or_dotdot(entry->d_name)) {
      // The entry belongs to the listing and may be overwritten by the next read from it.
      return entry;
    }
  }
}

}  // namespace corvalen::disk
