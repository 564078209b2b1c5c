/*
 * Serves project files over HTTP on the loopback address, so that media elements can read them by
 * range. MediaServer::start opens the listener and posts the accept loop to a strand; each
 * accepted socket becomes a Connection that reads one head, has State::answer turn it into headers
 * and an optional file, and sends both. The State is shared by the server, its connections and the
 * pending handlers, so it outlives the MediaServer while any of them still runs. Destroying the
 * server sets a flag that the loop and the connections check, and closes the acceptor.
 */
#include "corvalen/media_server.hpp"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvalen/asset_scheme.hpp"
#include "corvalen/local_socket.hpp"
#include "corvalen/random.hpp"

namespace corvalen::shell {

namespace {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = net::ip::tcp;

constexpr std::size_t most_head_bytes = 16 * 1024;
constexpr std::size_t chunk_bytes = 256 * 1024;
constexpr int backlog = 64;

// The value of a header, matched without regard to letter case.
std::optional<std::string_view> header(std::string_view head, std::string_view name) {
  // The search starts at the first line break, which skips the request line.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    // A line without a colon gives npos here and so matches no name; the empty line that ends the
    // head is passed over this way.
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(line[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) {
        std::string_view value = line.substr(colon + 1);
        // Blanks before the value are dropped, but blanks after it stay. The first header of that
        // name wins.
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

// extra must be whole header lines, each with its own line break, because the format adds just the
// blank line that ends the head.
std::string head_of(int status, std::string_view reason, const std::string& extra) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Security-Policy: {}\r\nX-Content-Type-Options: nosniff\r\n"
      "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n{}\r\n",
      status, reason, asset::content_security_policy, extra);
}

std::string refusal(int status) {
  const std::string_view reason = status == 403   ? "Forbidden"
                                  : status == 404 ? "Not Found"
                                  : status == 405 ? "Method Not Allowed"
                                                  : "Bad Request";
  return head_of(status, reason, "Content-Length: 0\r\n");
}

// What one request gets: the head, then `end - first` bytes of `file` from `first` on.
struct Answer {
  std::string head;
  // Empty for refusals and for HEAD, where the head is the whole answer.
  std::optional<Fd> file{};
  // Moves forward as chunks are read, so it marks the next byte to send.
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};

}  // namespace

// Must be held by a shared_ptr before accept or accept_later runs, as both take shared_from_this
// to stay alive until their handler is called.
struct MediaServer::State : std::enable_shared_from_this<State> {
  net::io_context& io;
  net::strand<net::io_context::executor_type> strand;  // the acceptor and the pause run on it
  tcp::acceptor acceptor;
  Root root;
  std::string host;    // "127.0.0.1:PORT"
  std::string prefix;  // "/TOKEN/"
  net::steady_timer pause;
  std::atomic<std::size_t> open{0};   // connections alive; each lowers it when it goes
  std::atomic<bool> stopping{false};  // also read by the connections

  // pause is built from the member strand, not from the parameter already moved from; this works
  // because strand is declared before pause.
  State(net::io_context& context, net::strand<net::io_context::executor_type> listener_strand,
        tcp::acceptor listener)
      : io(context),
        strand(std::move(listener_strand)),
        acceptor(std::move(listener)),
        pause(strand) {}

  void accept();
  void accept_later();
  [[nodiscard]] Answer answer(std::string_view head) const;
};

// One connection: one request read within the idle limit, one answer, then closed.
class MediaServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<State> state)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), state_(std::move(state)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Pairs with the increment in accept, which comes before the connection is made.
  ~Connection() { --state_->open; }

  // Separate from the constructor because shared_from_this needs a shared_ptr that already owns
  // the object. From here on the pending handlers keep the connection alive; when none is left, it
  // is destroyed and its socket closes.
  void start() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }

 private:
  // The head, up to the blank line; the connection closes when it is too long, cut short, or
  // the peer stays silent for the idle limit.
  void read_head() {
    // Checked before a read, so a head of exactly 16384 bytes still gets one more read and can
    // reach 20480.
    if (head_.size() > most_head_bytes) {
      return;
    }
    arm_idle_limit();
    const std::size_t had = head_.size();
    head_.resize(had + 4096);
    socket_.async_read_some(net::buffer(head_.data() + had, 4096),
                            [self = shared_from_this(), had](const error_code& ec, std::size_t n) {
                              self->timer_.cancel();
                              // Cuts the buffer back to the bytes that really arrived, or to the
                              // earlier ones after an error.
                              self->head_.resize(had + (ec ? 0 : n));
                              if (ec || self->stopping()) {
                                return;  // a server that stops serves nothing more
                              }
                              // The whole head is searched again, since the blank line may be
                              // split between two reads.
                              const std::size_t end = self->head_.find("\r\n\r\n");
                              if (end == std::string::npos) {
                                return self->read_head();
                              }
                              // Whatever follows the blank line is dropped: a request's body or a
                              // second request is not read.
                              self->head_.resize(end + 4);
                              self->reply(self->state_->answer(self->head_));
                            });
  }

  void arm_idle_limit() {
    timer_.expires_after(idle_limit);
    // A cancelled wait comes back with an error and does nothing. One that runs out closes the
    // socket, which makes the pending read fail and ends the connection.
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) {
        error_code ignored;
        self->socket_.close(ignored);
      }
    });
  }

  void reply(Answer answer) {
    // Kept in a member because async_write uses the head's memory until its handler runs.
    answer_ = std::move(answer);
    net::async_write(socket_, net::buffer(answer_.head),
                     [self = shared_from_this()](const error_code& ec, std::size_t) {
                       if (!ec) {
                         self->send_body();
                       }
                     });
  }

  // The file's bytes, a chunk at a time; a peer that goes away ends it.
  void send_body() {
    if (!answer_.file || answer_.first >= answer_.end || stopping()) {
      return finish();
    }
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(answer_.end - answer_.first, chunk_bytes));
    chunk_.resize(want);
    ssize_t got = 0;
    do {
      // Reads at a given offset, so no file position has to be kept. A 600000-byte file goes out
      // as 262144, 262144 and 75712 bytes.
      got = ::pread(answer_.file->get(), chunk_.data(), want, static_cast<off_t>(answer_.first));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      return;  // the file shrank or failed: the promised length cannot be kept, so cut it short
    }
    answer_.first += static_cast<std::uint64_t>(got);
    // Sends what was read, which may be less than want; the next round goes on from the new first.
    net::async_write(socket_, net::buffer(chunk_.data(), static_cast<std::size_t>(got)),
                     [self = shared_from_this()](const error_code& ec, std::size_t) {
                       if (!ec) {
                         self->send_body();
                       }
                     });
  }

  // Closes our side once everything is sent, so the peer reads the whole answer.
  void finish() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  [[nodiscard]] bool stopping() const { return state_->stopping; }

  tcp::socket socket_;
  net::steady_timer timer_;
  std::shared_ptr<State> state_;
  std::string head_;
  Answer answer_;
  std::vector<char> chunk_;
};

void MediaServer::State::accept() {
  // Connections can lower the count at any time, but it is raised just in the accept handler
  // below, so it does not pass the limit between this check and the increment.
  if (open >= most_connections) {
    return accept_later();  // the rest wait in the backlog
  }
  local_socket::async_accept(acceptor, net::make_strand(io),
                             [self = shared_from_this()](const error_code& ec, tcp::socket socket) {
                               // Returning without a new accept ends the loop and lets go of this
                               // handler's hold on the state.
                               if (self->stopping || ec == net::error::operation_aborted) {
                                 return;
                               }
                               if (ec) {
                                 // Out of descriptors, say: try again once a connection ended.
                                 return self->accept_later();
                               }
                               ++self->open;
                               std::make_shared<Connection>(std::move(socket), self)->start();
                               self->accept();
                             });
}

// The wait is timed, not woken by a connection that ends: accept looks at the count again after 50
// ms.
void MediaServer::State::accept_later() {
  pause.expires_after(std::chrono::milliseconds(50));
  pause.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec && !self->stopping) {
      self->accept();
    }
  });
}

// Connections on different strands may call this at the same time, so it changes nothing in the
// state; host, prefix and root are set before the first accept. The checks run in order, and the
// first that fails decides the status.
Answer MediaServer::State::answer(std::string_view text) const {
  const std::string_view line = text.substr(0, text.find("\r\n"));
  const std::size_t space = line.find(' ');
  // Without any space, space + 1 wraps round to 0 and this search finds nothing either, so one
  // test below covers both cases.
  const std::size_t second = line.find(' ', space + 1);
  if (space == std::string_view::npos || second == std::string_view::npos) {
    return {refusal(400)};
  }
  const std::string_view method = line.substr(0, space);
  const std::string_view target = line.substr(space + 1, second - space - 1);
  // Host must equal the address and port exactly, so "localhost" with the right port gets 403, as
  // does a missing header. This comes before the method check: a request without the token learns
  // nothing but 403.
  if (header(text, "Host") != std::optional<std::string_view>(host) ||
      !target.starts_with(prefix)) {
    return {refusal(403)};
  }
  if (method != "GET" && method != "HEAD") {
    return {refusal(405)};
  }
  // Rebuilt as an asset URL, so that the path is read by the same function as the asset scheme's.
  const auto path =
      asset::path_of(std::string(asset::url_prefix) + std::string(target.substr(prefix.size())));
  if (!path) {
    return {refusal(404)};
  }
  // Asked anew for each request, so a change of folder counts from the next one.
  const std::filesystem::path folder = root();
  if (folder.empty()) {
    return {refusal(403)};
  }
  auto opened = asset::open(folder, *path);
  if (!opened) {
    return {refusal(asset::status(opened.error()))};
  }
  const asset::Range range = asset::parse_range(header(text, "Range"), opened->size);
  if (range.answer == asset::RangeAnswer::unsatisfiable) {
    return {
        head_of(416, "Range Not Satisfiable",
                fmt::format("Content-Range: bytes */{}\r\nContent-Length: 0\r\n", opened->size))};
  }
  std::uint64_t first = 0;
  std::uint64_t end = opened->size;
  std::string extra = fmt::format("Content-Type: {}\r\n", opened->mime_type);
  int status = 200;
  if (range.answer == asset::RangeAnswer::partial) {
    first = range.span.first;
    // The range's last byte is included, while end is one past it: bytes 100-199 give first 100,
    // end 200 and a length of 100.
    end = range.span.last + 1;
    status = 206;
    extra += fmt::format("Content-Range: bytes {}-{}/{}\r\n", first, range.span.last, opened->size);
  }
  extra += fmt::format("Content-Length: {}\r\n", end - first);
  Answer answer{head_of(status, status == 206 ? "Partial Content" : "OK", extra)};
  // HEAD gets the same headers, length included, but no file, so send_body goes straight to
  // finish.
  if (method == "GET") {
    answer.file = std::move(opened->fd);
    answer.first = first;
    answer.end = end;
  }
  return answer;
}

IoResult<std::unique_ptr<MediaServer>> MediaServer::start(net::io_context& io, Root root) {
  auto token = random::uuid_simple();
  if (!token) {
    return std::unexpected(token.error());
  }
  auto strand = net::make_strand(io);
  // Port 0 lets the system pick a free port, which is why it is read back below.
  auto listener = local_socket::listen(strand, 0, backlog);
  if (!listener) {
    return std::unexpected(std::move(listener.error()));
  }
  error_code ec;
  const auto port = listener->local_endpoint(ec).port();
  if (ec) {
    return std::unexpected(IoError::from_os(ec.value()));
  }
  auto state = std::make_shared<State>(io, strand, std::move(*listener));
  state->root = std::move(root);
  state->host = fmt::format("127.0.0.1:{}", port);
  state->prefix = "/" + *token + "/";
  // Posted, because the acceptor is to be used on its strand, and last, because requests read the
  // fields set above.
  net::post(state->strand, [state] { state->accept(); });
  std::string origin = "http://" + state->host;
  std::string base = origin + state->prefix;
  return std::unique_ptr<MediaServer>(
      new MediaServer(std::move(state), std::move(origin), std::move(base)));
}

MediaServer::MediaServer(std::shared_ptr<State> state, std::string origin, std::string base)
    : state_(std::move(state)), origin_(std::move(origin)), base_(std::move(base)) {}

// Does not wait for connections: each stops at its next check of the flag. The flag is set before
// the post, so an accept handler that runs ahead of the close does not start another round. The
// posted handler holds the state, as this object is gone by the time it runs.
MediaServer::~MediaServer() {
  state_->stopping = true;
  net::post(state_->strand, [state = state_] {
    error_code ignored;
    state->acceptor.close(ignored);
    state->pause.cancel();
  });
}

}  // namespace corvalen::shell
