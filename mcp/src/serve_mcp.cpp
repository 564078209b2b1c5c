#include "corvalen/serve_mcp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "corvalen/fd.hpp"
#include "corvalen/json.hpp"
#include "corvalen/random.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

namespace mcp_files {

namespace {

IoError not_regular(const std::filesystem::path& path) {
  return IoError{std::errc::invalid_argument,
                 fmt::format("{} is not a regular file", path.string())};
}

IoResult<void> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists sets no error, so this can be called again at will.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(IoError::from_os(ec.value()));
  }
  return {};
}

// The kept token, or nothing when the file does not hold one (missing, unreadable, too large,
// not UTF-8, too short, or not sendable in a header). A kept file is made owner-only. Opened
// without blocking, so that a pipe in its place is passed over at once as not a regular file.
IoResult<std::optional<std::string>> kept_token(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  std::string content;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 || content.size() + static_cast<std::size_t>(n) > server::most_token_bytes) {
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    content.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (!text::is_utf8(content)) {
    return std::nullopt;
  }
  std::string token = text::trim_white_space(content);
  if (token.size() < min_token_bytes || !text::is_header_text(token)) {
    return std::nullopt;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return token;
}

}  // namespace

// Joins two UUIDs of 32 digits each into a token of 64 characters; if either one fails, no partial
// token is returned.
IoResult<std::string> make_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    auto uuid = random::uuid_simple();
    if (!uuid) {
      return uuid;
    }
    token += *uuid;
  }
  return token;
}

IoResult<std::string> settle_token(const std::filesystem::path& dir) {
  const auto path = dir / token_name;
  auto kept = kept_token(path);
  if (!kept) {
    return std::unexpected(std::move(kept.error()));
  }
  // None means the file held no usable token, so a new one is made and written over whatever is
  // there. An error from kept_token has already returned above and leaves the file's content as it
  // was.
  if (*kept) {
    return std::move(**kept);
  }
  auto token = make_token();
  if (!token) {
    return token;
  }
  if (auto created = create_folder(dir); !created) {
    return std::unexpected(std::move(created.error()));
  }
  if (auto written = write_owner_only(path, *token); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return token;
}

IoResult<void> write_owner_only(const std::filesystem::path& target, std::string_view text) {
  // Not blocking, and only into a regular file: a pipe in its place would otherwise hold the task
  // for good, or hand the secret to whoever reads it.
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
               S_IRUSR | S_IWUSR));
  if (!fd.valid()) {
    // A pipe without a reader, or a socket.
    return std::unexpected(errno == ENXIO ? not_regular(target) : IoError::last_os_error());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(not_regular(target));
  }
  // Owner-only before a byte of the secret goes in, whatever the file allowed before.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0 || ::ftruncate(fd.get(), 0) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  while (!text.empty()) {
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) {
      return std::unexpected(IoError{std::errc::io_error, "failed to write whole buffer"});
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd.release()) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

IoResult<void> write_endpoint(const std::filesystem::path& dir, const Endpoint& endpoint) {
  if (auto created = create_folder(dir); !created) {
    return created;
  }
  return write_owner_only(dir / endpoint_name, endpoint.serialize());
}

std::optional<std::string> own_executable() {
  std::error_code ec;
  // On Linux this link leads to the running program's file. When it cannot be read, the status
  // simply goes without an executable.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) {
    return std::nullopt;
  }
  return text::lossy_utf8(path.native());
}

}  // namespace mcp_files

// read_endpoint in the bridge looks for exactly these two keys and needs both to be strings, so
// the two sides must change together.
std::string Endpoint::serialize() const {
  return json::PrettyWriter()
      .begin_object()
      .key("url")
      .string(url)
      .key("token")
      .string(token)
      .end_object()
      .take();
}

std::optional<server::RunningServer> serve_mcp(const McpSetup& setup) {
  McpStatus status;
  status.executable = mcp_files::own_executable();
  // A failed start still publishes the executable's path, as it was set before any step that can
  // fail.
  const auto fail = [&](const IoError& error) {
    status.error = error.message;
    setup.publish(status);
    return std::nullopt;
  };

  auto token = mcp_files::settle_token(setup.config_dir);
  if (!token) {
    return fail(token.error());
  }
  auto running = server::start(setup.io, setup.blocking, *token, setup.host, setup.port);
  if (!running) {
    return fail(running.error());
  }
  const Endpoint endpoint{running->url(), *token};
  if (auto written = mcp_files::write_endpoint(setup.config_dir, endpoint); !written) {
    running = std::unexpected(std::move(written.error()));  // stops the server first
    return fail(running.error());
  }
  // Set only after the endpoint file is written, so whoever sees listening in the status can count
  // on the file having been written.
  status.listening = true;
  status.url = endpoint.url;
  status.token = endpoint.token;
  setup.publish(status);
  // Ownership passes to the caller, who must hold on to the result for as long as the server
  // should run.
  return std::move(*running);
}

}  // namespace corvalen
