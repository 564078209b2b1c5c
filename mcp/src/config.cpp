/*
 * Picks the configuration folder from environment variables, the home folder or, failing both, the
 * temporary folder, then creates it and reads and writes files there. The choice is made in one
 * place, and callers may either just ask for the path or have the folder created and checked too.
 * A folder under the temporary folder must pass an ownership and mode check, while others are
 * simply created with their missing parents. Writes go through a temporary file and a rename, so a
 * reader finds the old contents or the new, not a mixture.
 */
#include "corvalen/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvalen/fd.hpp"
#include "corvalen/files.hpp"
#include "corvalen/random.hpp"
#include "corvalen/text.hpp"

namespace corvalen::config {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so HOME="" falls through to the next choice. The name is
// copied because getenv needs a terminating null, which a string_view doesn't promise.
std::optional<std::string> variable(std::string_view name) {
  const char* value = ::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (auto home = variable("HOME")) {
    return fs::path(*home);
  }
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, hence both checks. An
  // entry too big for the buffer is an error and also gives nullopt. pw_dir points into the
  // buffer, so it must be copied into a path before returning.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::optional<fs::path> user_config_folder() {
  // A relative XDG_CONFIG_HOME is skipped, as it would name a different folder for each working
  // directory.
  if (auto xdg = variable("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg);
  }
  if (auto home = home_folder()) {
    return *home / ".config";
  }
  return std::nullopt;
}

namespace {

// The flag travels with the path because it decides how checked_dir makes the folder: claimed and
// checked, or just created.
struct Place {
  fs::path dir;
  bool shared_temp = false;  // no home folder: the system's temporary folder, open to everyone
};

Place locate() {
  if (auto found = config_dir_in(variable, home_folder())) {
    return {std::move(*found)};
  }
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) {
    temp = "/tmp";
  }
  return {temp / app_id, true};
}

IoError io_error(std::errc kind, std::string message) {
  return IoError{kind, std::move(message)};
}

// The temporary file's name: a dot, the target's name, a dot and a fresh UUID's 32 digits.
IoResult<fs::path> temporary_beside(const fs::path& folder, const fs::path& target) {
  fs::path last = target.filename();
  std::string name =
      last.empty() || last == "." || last == ".." ? "file" : text::lossy_utf8(last.native());
  auto uuid = random::uuid_simple();
  if (!uuid) {
    return std::unexpected(std::move(uuid.error()));
  }
  return folder / fmt::format(".{}.{}", name, *uuid);
}

// Takes ownership of the descriptor. fsync is retried when a signal interrupts it, and its failure
// is reported, so the caller doesn't rename a file whose data may not be on disk.
IoResult<void> sync_and_close(Fd fd) {
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) {
      return std::unexpected(IoError::last_os_error());
    }
  }
  // Linux closes the descriptor even when close reports EINTR, so that is no failure.
  if (::close(fd.release()) != 0 && errno != EINTR) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

}  // namespace

fs::path config_dir() {
  return locate().dir;
}

// The first match wins. dir_variable is used exactly as given, even if relative and without app_id
// added, while the others get app_id below them: HOME=/home/ann alone gives /home/ann/.config/
// plus app_id. The lookup is a parameter, so the order can be worked out without the real
// environment.
std::optional<fs::path> config_dir_in(const Variables& variables,
                                      const std::optional<fs::path>& home) {
  if (auto given = variables(dir_variable)) {
    return fs::path(*given);
  }
  if (auto xdg = variables("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / app_id;
  }
  if (auto own = variables("HOME")) {
    return fs::path(*own) / ".config" / app_id;
  }
  if (home) {
    return *home / ".config" / app_id;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> checked_dir() {
  Place place = locate();
  if (place.shared_temp) {
    if (auto claimed = claim_private_dir(place.dir); !claimed) {
      return std::unexpected(std::move(claimed.error()));
    }
    return std::move(place.dir);
  }
  if (auto made = create_private_dirs(place.dir); !made) {
    return std::unexpected(fmt::format("Corvalen couldn't create its configuration folder {}: {}",
                                       place.dir.string(), made.error().message));
  }
  return std::move(place.dir);
}

std::expected<void, std::string> claim_private_dir(const fs::path& dir) {
  const auto refused = [&dir] {
    return std::unexpected(fmt::format(
        "Corvalen found no home folder, and {} in the shared temporary folder is not private to "
        "this user (a folder owned by this user that no one else can write to); remove it or "
        "set HOME or CORVALEN_CONFIG_DIR",
        dir.string()));
  };
  // EEXIST isn't a failure yet: the folder may be from an earlier run, and the checks below decide
  // whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("Corvalen couldn't create its configuration folder {}: {}",
                                       dir.string(), os_error_message(errno)));
  }
  // Looked at through a descriptor of the folder itself, never through a link.
  const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return refused();
  }
  // Only write access for group and others is refused: 0755 passes, 0775 doesn't.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused();
  }
  return {};
}

// Tries the folder itself first and climbs only on ENOENT. With only /a present, /a/b/c fails, the
// call for /a/b makes it, then c is made. New folders ask for mode 0700; existing ones keep
// theirs.
IoResult<void> create_private_dirs(const fs::path& dir) {
  if (dir.empty()) {
    return {};
  }
  // A new folder's name is flushed in its parent, or a file written into it may vanish with it.
  const auto made = [&dir] {
    return files::flush_folder(AT_FDCWD, dir.has_parent_path() ? dir.parent_path().c_str() : ".");
  };
  if (::mkdir(dir.c_str(), 0700) == 0) {
    return made();
  }
  // The comparison with the parent ends the recursion at the root, whose parent is itself.
  if (errno == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_dirs(dir.parent_path()); !parent) {
      return parent;
    }
    if (::mkdir(dir.c_str(), 0700) == 0) {
      return made();
    }
  }
  if (errno != EEXIST) {
    return std::unexpected(IoError::last_os_error());
  }
  // stat follows links, so a link to a folder is accepted here, unlike in claim_private_dir.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(IoError::from_os(ENOTDIR));
  }
  return {};
}

// nullopt means there were no contents to read, an empty object means the file was blank, and
// unreadable or malformed contents are errors, so a caller can tell a broken file from an absent
// one.
IoResult<std::optional<json::Object>> settings_fields(const fs::path& dir) {
  const fs::path path = dir / "settings.json";
  auto bytes = files::read(path);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  if (!*bytes) {
    return std::nullopt;
  }
  const std::string& text = **bytes;
  if (!text::is_utf8(text)) {
    return std::unexpected(
        io_error(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8"));
  }
  if (text::trim_white_space(text).empty()) {
    return json::Object{};
  }
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(io_error(
        std::errc::invalid_argument,
        fmt::format("{} is not valid JSON ({}); fix or delete it", path.string(), value.error())));
  }
  json::Object* object = value->if_object();
  if (object == nullptr) {
    return std::unexpected(
        io_error(std::errc::invalid_argument,
                 fmt::format("{} is not a JSON object; fix or delete it", path.string())));
  }
  return std::move(*object);
}

// The order matters: write, sync, close, rename, then flush the folder so the new name lasts. The
// temporary file sits beside the target because rename can't cross file systems. If only the last
// flush fails, an error is returned although the target already has the new bytes.
IoResult<void> write_private_atomically(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (auto made = create_private_dirs(folder); !made) {
    return made;
  }
  auto temporary = temporary_beside(folder, target);
  if (!temporary) {
    return std::unexpected(std::move(temporary.error()));
  }
  // O_EXCL makes open fail if the name is already taken, so an existing file or link is never
  // written through.
  Fd fd(::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return std::unexpected(IoError::last_os_error());
  }
  // The error is built before this runs, so unlink can't overwrite the errno it came from.
  const auto fail = [&temporary](IoError error) -> IoResult<void> {
    ::unlink(temporary->c_str());
    return std::unexpected(std::move(error));
  };
  // Exactly 0600 whatever the umask: it may neither widen nor narrow the owner's access.
  if (::fchmod(fd.get(), 0600) != 0) {
    return fail(IoError::last_os_error());
  }
  if (auto written = files::write_all(fd.get(), bytes); !written) {
    return fail(std::move(written.error()));
  }
  if (auto closed = sync_and_close(std::move(fd)); !closed) {
    return fail(std::move(closed.error()));
  }
  if (::rename(temporary->c_str(), target.c_str()) != 0) {
    return fail(IoError::last_os_error());
  }
  return files::flush_folder(AT_FDCWD, folder.c_str());
}

// The result of unlink is ignored, so a file that is already gone is no error.
void clear_endpoint(const fs::path& dir) {
  ::unlink((dir / "mcp.json").c_str());
}

}  // namespace corvalen::config
