/*
 * Serves project files over HTTP on the loopback interface, so that media elements can read and
 * seek in them. `start` binds a port, then a detached thread accepts connections and gives each
 * its own detached thread, where `serve` answers one request and ends. The threads share one
 * `State` through a shared pointer, so it outlives the `MediaServer` for as long as any of them
 * runs. Destroying the server sets `stopping` and shuts the listener down, without waiting for the
 * threads.
 */
#include "media_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "corvalen/asset_scheme.hpp"
#include "corvalen/random.hpp"

namespace corvalen::shell {

namespace {

// Checked before each read, so a head can exceed it by up to one 4096-byte buffer.
constexpr std::size_t most_head_bytes = 16 * 1024;
constexpr int read_timeout_ms = 10'000;

// `send` may take just part of the bytes, so the rest is offered again until none is left. False
// means the peer can no longer be written to.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The request's head, up to the blank line; none when it is too long, slow or cut short.
std::optional<std::string> read_head(int fd) {
  std::string head;
  char buffer[4096];
  // The whole head is searched each time, because the blank line can be split between two reads.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > most_head_bytes) {
      return std::nullopt;
    }
    pollfd wait{fd, POLLIN, 0};
    // Zero is a timeout and a negative result an error; both give up on the connection.
    if (::poll(&wait, 1, read_timeout_ms) <= 0) {
      return std::nullopt;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return std::nullopt;
    }
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// The value of a header, matched without regard to letter case.
std::optional<std::string_view> header(std::string_view head, std::string_view name) {
  // Starting at the first line break skips the request line. The first matching header wins, and
  // the view returned points into `head`, which must outlive it.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(line[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
          value.remove_prefix(1);
        }
        return value;
      }
    }
    at = end;
  }
  return std::nullopt;
}

// `extra` holds complete header lines, each with its own line break, since the format adds just
// the blank line that ends the head.
std::string head_of(int status, std::string_view reason, const std::string& extra) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Security-Policy: {}\r\nX-Content-Type-Options: nosniff\r\n"
      "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n{}\r\n",
      status, reason, asset::content_security_policy, extra);
}

void refuse(int fd, int status) {
  const std::string_view reason = status == 403   ? "Forbidden"
                                  : status == 404 ? "Not Found"
                                  : status == 405 ? "Method Not Allowed"
                                                  : "Bad Request";
  send_all(fd, head_of(status, reason, "Content-Length: 0\r\n"));
}

}  // namespace

// Everything but `stopping` is set before the accept thread starts and not changed afterwards, so
// the threads read it without a lock. `root` is called from connection threads, possibly several
// at once, and must allow that.
struct MediaServer::State {
  Fd listener;
  Root root;
  std::string host;    // "127.0.0.1:PORT"
  std::string prefix;  // "/TOKEN/"
  std::atomic<bool> stopping{false};

  void serve(Fd connection) const {
    // A peer that goes away mid-answer must not end the program with SIGPIPE.
    sigset_t pipe_signal;
    // `sendfile` has no counterpart to the MSG_NOSIGNAL flag used in `send_all`, so the signal is
    // blocked for this whole thread.
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = connection.get();
    const auto head = read_head(fd);
    if (!head) {
      return;
    }
    const std::string_view text = *head;
    const std::string_view line = text.substr(0, text.find("\r\n"));
    const std::size_t space = line.find(' ');
    // With no space at all, `space + 1` wraps to 0 and this search finds nothing either, so the
    // test below covers both cases.
    const std::size_t second = line.find(' ', space + 1);
    if (space == std::string_view::npos || second == std::string_view::npos) {
      refuse(fd, 400);
      return;
    }
    const std::string_view method = line.substr(0, space);
    const std::string_view target = line.substr(space + 1, second - space - 1);
    // The host must match exactly, port included; a missing header is an empty optional and never
    // equal. This and the token are checked before the method or path, so other callers learn
    // nothing about files.
    if (header(text, "Host") != std::optional<std::string_view>(host) ||
        !target.starts_with(prefix)) {
      refuse(fd, 403);
      return;
    }
    if (method != "GET" && method != "HEAD") {
      refuse(fd, 405);
      return;
    }
    // What follows the token is an escaped path. Putting the asset prefix before it lets `path_of`
    // apply the same decoding rules as for asset URLs.
    const auto path =
        asset::path_of(std::string(asset::url_prefix) + std::string(target.substr(prefix.size())));
    if (!path) {
      refuse(fd, 404);
      return;
    }
    // Asked anew for each request, so the answer follows the folder current at that moment; an
    // empty one refuses everything.
    const std::filesystem::path folder = root();
    if (folder.empty()) {
      refuse(fd, 403);
      return;
    }
    auto opened = asset::open(folder, *path);
    if (!opened) {
      refuse(fd, asset::status(opened.error()));
      return;
    }
    const asset::Range range = asset::parse_range(header(text, "Range"), opened->size);
    if (range.answer == asset::RangeAnswer::unsatisfiable) {
      send_all(fd, head_of(416, "Range Not Satisfiable",
                           fmt::format("Content-Range: bytes */{}\r\nContent-Length: 0\r\n",
                                       opened->size)));
      return;
    }
    // `end` is exclusive while a range's last byte is inclusive. For bytes 0-499 of 1000, `end` is
    // 500, the length sent is 500 and the range header reads "bytes 0-499/1000".
    std::uint64_t first = 0;
    std::uint64_t end = opened->size;
    std::string extra = fmt::format("Content-Type: {}\r\n", opened->mime_type);
    int status = 200;
    if (range.answer == asset::RangeAnswer::partial) {
      first = range.span.first;
      end = range.span.last + 1;
      status = 206;
      extra +=
          fmt::format("Content-Range: bytes {}-{}/{}\r\n", first, range.span.last, opened->size);
    }
    extra += fmt::format("Content-Length: {}\r\n", end - first);
    // HEAD gets the same headers as GET, the length included, but no body.
    if (!send_all(fd, head_of(status, status == 206 ? "Partial Content" : "OK", extra)) ||
        method == "HEAD") {
      return;
    }
    auto offset = static_cast<off_t>(first);
    // `sendfile` advances `offset` itself. Sending at most 1 MiB per call lets a long transfer
    // notice `stopping` between calls.
    while (static_cast<std::uint64_t>(offset) < end && !stopping) {
      const auto left = end - static_cast<std::uint64_t>(offset);
      const ssize_t n =
          ::sendfile(fd, opened->fd.get(), &offset,
                     static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // Zero means the file became shorter after it was opened. The promised length can no longer
      // be met, so the answer is cut off.
      if (n <= 0) {
        return;
      }
    }
  }
};

IoResult<std::unique_ptr<MediaServer>> MediaServer::start(Root root) {
  auto token = random::uuid_simple();
  if (!token) {
    return std::unexpected(token.error());
  }
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) {
    return std::unexpected(IoError::last_os_error());
  }
  // The port stays zero, so the system picks a free one, and `getsockname` reads it back for
  // `host`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 16) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  auto state = std::make_shared<State>();
  state->listener = std::move(listener);
  state->root = std::move(root);
  state->host = fmt::format("127.0.0.1:{}", ntohs(address.sin_port));
  state->prefix = "/" + *token + "/";
  // The lambda holds its own reference to the state, which keeps the listener's descriptor open
  // while `accept4` uses it.
  std::thread([state]() {
    while (!state->stopping) {
      Fd connection(::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) {
        if (errno == EINVAL || errno == EBADF) {
          return;  // shut down
        }
        // The waiting connection stays queued when descriptors or memory run out, so retrying at
        // once would spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        continue;
      }
      // Mutable, so that the captured connection can be moved on into `serve`.
      std::thread([state, connection = std::move(connection)]() mutable {
        state->serve(std::move(connection));
      }).detach();
    }
  }).detach();
  // Built before `state` is moved away below. The origin has no path or trailing slash; the base
  // adds the token and ends with a slash.
  std::string origin = "http://" + state->host;
  std::string base = origin + state->prefix;
  return std::unique_ptr<MediaServer>(
      new MediaServer(std::move(state), std::move(origin), std::move(base)));
}

MediaServer::MediaServer(std::shared_ptr<State> state, std::string origin, std::string base)
    : state_(std::move(state)), origin_(std::move(origin)), base_(std::move(base)) {}

MediaServer::~MediaServer() {
  // Set first, so transfers stop at their next check and the accept loop ends however its call
  // fails. The listener is shut down rather than closed because the accept thread may still be
  // using it.
  state_->stopping = true;
  ::shutdown(state_->listener.get(), SHUT_RDWR);
}

}  // namespace corvalen::shell
