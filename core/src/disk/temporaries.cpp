#include "disk/temporaries.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "corvalen/random.hpp"
#include "corvalen/text.hpp"
#include "disk/descriptors.hpp"
#include "disk/folder_trail.hpp"

namespace corvalen::disk {

namespace {

bool all_of(std::string_view text, bool (*test)(char)) {
  for (const char c : text) {
    if (!test(c)) {
      return false;
    }
  }
  // Empty text fails, so a missing field never passes as digits.
  return !text.empty();
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

std::optional<pid_t> pid_in(std::string_view digits) {
  // Nine digits reach at most 999999999, which fits a 32-bit pid_t, so the conversion cannot
  // overflow.
  if (!all_of(digits, is_digit) || digits.size() > 9) {
    return std::nullopt;
  }
  pid_t pid = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Zero must not get through: kill would take it as the caller's own process group.
  if (pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// The last dot-separated field of `text`, taken off it.
std::string_view take_field(std::string_view& text) {
  // Searching from the right keeps dots in the file's own name harmless: "notes.txt.4711" yields
  // "4711" and leaves "notes.txt". With no dot left, the whole text is the field and the rest
  // becomes empty.
  const auto dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    const std::string_view field = text;
    text = {};
    return field;
  }
  const std::string_view field = text.substr(dot + 1);
  text = text.substr(0, dot);
  return field;
}

bool is_gone(pid_t pid) {
  // Signal 0 delivers nothing and only checks the target. A process of another user fails with
  // EPERM instead of ESRCH and so counts as running.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// What a write or a creation of this program leaves when it is killed: a regular file of its
// own, under no other name. A folder, a link, a file with a second name (which may be a user's
// file linked there) or one of another user is never taken for one, whatever its name.
bool is_own_leftover(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_nlink == 1 && st.st_uid == ::geteuid();
}

}  // namespace

IoResult<std::string> random_hex() {
  std::array<unsigned char, 8> bytes{};
  if (auto filled = random::fill(bytes); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  std::string hex;
  hex.reserve(16);
  for (const unsigned char b : bytes) {
    // Two padded digits for each of the 8 bytes give exactly the 16 that writer_of looks for.
    hex += fmt::format("{:02x}", b);
  }
  return hex;
}

IoResult<std::string> temporary_name(std::string_view name) {
  auto hex = random_hex();
  if (!hex) {
    return std::unexpected(std::move(hex.error()));
  }
  return fmt::format(".{}.{}.{}.tmp", text::lossy_utf8(name), static_cast<long>(::getpid()), *hex);
}

IoResult<std::string> scratch_name() {
  auto hex = random_hex();
  if (!hex) {
    return std::unexpected(std::move(hex.error()));
  }
  return fmt::format(".{}.{}.new", static_cast<long>(::getpid()), *hex);
}

std::optional<pid_t> writer_of(std::string_view name) {
  if (!name.starts_with('.')) {
    return std::nullopt;
  }
  const bool temporary = name.ends_with(".tmp");
  if (!temporary && !name.ends_with(".new")) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(1, name.size() - 5);
  const std::string_view random = take_field(rest);
  if (random.size() != 16 || !all_of(random, is_hex)) {
    return std::nullopt;
  }
  const std::string_view pid = take_field(rest);
  // A scratch item's name holds nothing before the process id; a temporary's holds a name.
  if (temporary == rest.empty()) {
    return std::nullopt;
  }
  return pid_in(pid);
}

void remove_abandoned(int dir) {
  auto names = read_names(dir);
  if (!names) {
    return;
  }
  const pid_t self = ::getpid();
  for (const auto& entry : *names) {
    const auto writer = writer_of(entry.name);
    if (writer && *writer != self && is_gone(*writer) && is_own_leftover(dir, entry.name)) {
      ::unlinkat(dir, entry.name.c_str(), 0);
    }
  }
}

IoResult<std::optional<Fd>> create_unnamed(int dir, mode_t mode) {
  Fd file(open_at(dir, ".", O_TMPFILE | O_RDWR, mode));
  if (file.valid()) {
    return file;
  }
  // Kernels without O_TMPFILE see only its O_DIRECTORY part and refuse to write a folder.
  if (errno == EOPNOTSUPP || errno == EISDIR) {
    return std::nullopt;
  }
  return std::unexpected(IoError::last_os_error());
}

namespace {

// The content of `file` under a new name, where no link to it can be made.
IoResult<void> copy_unnamed(int file, int dir, const std::string& name) {
  Fd named(open_at(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!named.valid()) {
    return std::unexpected(IoError::last_os_error());
  }
  IoResult<void> copied;
  if (::lseek(file, 0, SEEK_SET) != 0) {
    copied = std::unexpected(IoError::last_os_error());
  }
  if (copied) {
    copied = copy_file(file, named.get());
  }
  if (copied && ::fsync(named.get()) != 0) {
    copied = std::unexpected(IoError::last_os_error());
  }
  if (copied && ::close(named.release()) != 0) {
    copied = std::unexpected(IoError::last_os_error());
  }
  if (!copied) {
    ::unlinkat(dir, name.c_str(), 0);
  }
  return copied;
}

}  // namespace

IoResult<void> link_unnamed(int file, int dir, const std::string& name) {
  // The descriptor's /proc entry links it for any process; linking the descriptor itself takes a
  // capability that most lack.
  const std::string proc = fmt::format("/proc/self/fd/{}", file);
  if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return {};
  }
  if (errno != ENOENT) {
    return std::unexpected(IoError::last_os_error());
  }
  if (::linkat(file, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) {
    return {};
  }
  if (errno != ENOENT && errno != EPERM) {
    return std::unexpected(IoError::last_os_error());
  }
  // Neither: the content goes to the name the slow way.
  return copy_unnamed(file, dir, name);
}

void SweptFolders::sweep(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Device and inode identify the folder whatever path led to it. It is recorded before the
    // clearing starts, so the lock is held only briefly and a second caller returns without
    // waiting.
    if (!swept_.emplace(st.st_dev, st.st_ino).second) {
      return;
    }
  }
  // Listing needs a descriptor opened for reading.
  Fd listing(open_folder(dir, "."));
  if (listing.valid()) {
    remove_abandoned(listing.get());
  }
}

}  // namespace corvalen::disk
