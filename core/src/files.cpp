/*
 * Reads whole files, writes whole buffers and flushes folders through raw POSIX calls. Open, read,
 * write and fsync are retried when a signal interrupts them; other failures come back as an
 * IoError, usually made from errno.
 */
#include "corvalen/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "corvalen/fd.hpp"

namespace corvalen::files {

// A missing file gives an empty optional and no error, while an existing empty file gives an empty
// string.
IoResult<std::optional<std::string>> read(const std::filesystem::path& path) {
  int raw;
  do {
    // Not blocking: a pipe put in the file's place would otherwise wait for a writer.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return std::unexpected(IoError::last_os_error());
  }
  const Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  // Checked on the open descriptor, so the answer is about the very file that is read below.
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(IoError::from_os(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  std::string bytes;
  // The size is only a hint: the loop reads until read() returns 0, so a file that grows or
  // shrinks meanwhile is still read to its end.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 14];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// One write may take only part: of 10 bytes with 4 taken, the next round offers the remaining 6.
IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(IoError::last_os_error());
    }
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) {
      return std::unexpected(IoError{std::errc::io_error, "failed to write whole buffer"});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> flush_folder(int dir, const char* path) {
  int raw;
  do {
    // A descriptor that may be flushed: the callers' own are often mere handles of the folder.
    raw = ::openat(dir, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    return std::unexpected(IoError::last_os_error());
  }
  const Fd folder(raw);
  while (::fsync(folder.get()) != 0) {
    // fsync answers EINVAL where the file system cannot flush a folder, which counts as success
    // here.
    if (errno == EINVAL) {
      return {};
    }
    if (errno != EINTR) {
      return std::unexpected(IoError::last_os_error());
    }
  }
  return {};
}

}  // namespace corvalen::files
