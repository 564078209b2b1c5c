// The HTTP serving of the MCP endpoint. Every use of Beast is in this file: it compiles slowly.

#include <utility>  // Boost 1.74 needs it before its own headers

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "corvalen/local_socket.hpp"
#include "corvalen/server.hpp"

namespace corvalen::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// How long a closing connection may keep sending what we will not read, so that the answer
// before it is not lost to a reset.
constexpr auto drain_time = std::chrono::seconds(2);
// The most a connection reads at once.
constexpr std::size_t read_chunk = 64 * 1024;
// A failed accept (too many open files, say) is tried again after this pause, not in a loop.
constexpr auto accept_pause = std::chrono::milliseconds(50);

IoError io_error(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return IoError::from_os(ec.value());
  }
  return IoError{std::errc::io_error, ec.message()};
}

bool http_layer_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

std::optional<std::string_view> first_value(const http::fields& fields, http::field name) {
  const auto found = fields.find(name);
  if (found == fields.end()) {
    return std::nullopt;
  }
  const auto value = found->value();
  return std::string_view(value.data(), value.size());
}

bool expects_continue(const http::fields& fields) {
  const auto value = first_value(fields, http::field::expect);
  return value && beast::iequals(beast::string_view(value->data(), value->size()), "100-continue");
}

class Session;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& io, tcp::acceptor acceptor, std::shared_ptr<const ServerState> state,
           BlockingRunner blocking)
      : io_(io),
        acceptor_(std::move(acceptor)),
        pause_(acceptor_.get_executor()),
        state_(std::move(state)),
        blocking_(std::move(blocking)) {}

  void run() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
  }

  // Safe from any thread, and more than once.
  void stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->stop_here(); });
  }

  [[nodiscard]] const ServerState& state() const { return *state_; }
  [[nodiscard]] const BlockingRunner& blocking() const { return blocking_; }
  [[nodiscard]] net::io_context& io() const { return io_; }

  void enter(Session* session, std::weak_ptr<Session> handle) {
    const std::lock_guard lock(mutex_);
    sessions_.emplace(session, std::move(handle));
  }
  void leave(Session* session) {
    const std::lock_guard lock(mutex_);
    sessions_.erase(session);
  }

 private:
  void accept();
  void on_accept(const error_code& ec, tcp::socket socket);
  void stop_here();

  net::io_context& io_;
  tcp::acceptor acceptor_;
  net::steady_timer pause_;
  std::shared_ptr<const ServerState> state_;
  BlockingRunner blocking_;
  bool stopping_ = false;  // touched on the acceptor's strand only

  std::mutex mutex_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
};

// One connection: requests one after another (keep-alive), each read whole before it is judged.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Listener> listener)
      : stream_(std::move(socket)), listener_(std::move(listener)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { listener_->leave(this); }

  void start() {
    listener_->enter(this, weak_from_this());
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // Safe from any thread: an idle connection closes now, a busy one after its answer.
  void stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->idle_) {
        self->stream_.cancel();
      }
    });
  }

 private:
  void read_header() {
    if (stopping_) {
      return close();
    }
    parser_.emplace();
    parser_->header_limit(header_limit);
    parser_->body_limit(body_limit);
    idle_ = true;
    read(Wanted::header);
  }

  enum class Wanted { header, message };

  // Parses what the buffer holds, then reads more until the parser holds what is wanted. The
  // idle limit runs from the last bytes that came in: a client that stops sending is closed, one
  // still sending, however slowly, never is.
  void read(Wanted wanted) {
    const auto complete = [this, wanted] {
      return wanted == Wanted::header ? parser_->is_header_done() : parser_->is_done();
    };
    error_code ec;
    while (!complete() && buffer_.size() > 0) {
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec || used == 0) {
        break;
      }
    }
    if (ec || complete()) {
      return read_done(wanted, ec);
    }
    stream_.expires_after(idle_limit);
    stream_.async_read_some(
        buffer_.prepare(read_chunk),
        [self = shared_from_this(), wanted](const error_code& got, std::size_t bytes) {
          if (got == net::error::eof) {
            // The client's side is closed: what it sent is all there is.
            error_code end = http::error::end_of_stream;
            if (self->parser_->got_some()) {
              end = {};
              self->parser_->put_eof(end);
            }
            return self->read_done(wanted, end);
          }
          if (got) {
            return self->read_done(wanted, got);
          }
          self->buffer_.commit(bytes);
          self->read(wanted);
        });
  }

  void read_done(Wanted wanted, const error_code& ec) {
    if (wanted == Wanted::header) {
      return on_header(ec);
    }
    on_body(ec);
  }

  void on_header(const error_code& ec) {
    idle_ = false;
    if (ec == http::error::body_limit) {
      return send(unbuffered(413, "length limit exceeded"), false);
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        !http_layer_error(ec)) {
      if (ec) {
        return close();  // gone, reset, or closed by the shutdown
      }
    } else {
      // A malformed request: the HTTP layer's own answer, no body, no admission.
      return send(Answer{ec == http::error::header_limit ? 431u : 400u}, false);
    }
    const auto& request = parser_->get();
    const auto target = request.target();
    const std::string_view path(target.data(), std::min(target.find('?'), target.size()));
    if (path != "/mcp") {
      return answer_without_body(Answer{404});
    }
    switch (request.method()) {
      case http::verb::post:
        return read_body();
      case http::verb::get:
      case http::verb::delete_:
        // No event stream and nothing to delete.
        return answer_without_body(admission().value_or(Answer{405}));
      default:
        return answer_without_body(Answer{405});
    }
  }

  // A request whose body we do not need: when one follows, the connection closes after the
  // answer instead of reading it.
  void answer_without_body(Answer answer) { send(std::move(answer), parser_->is_done()); }

  void read_body() {
    if (!expects_continue(parser_->get())) {
      return read(Wanted::message);
    }
    continue_ = {http::status::continue_, parser_->get().version()};
    stream_.expires_never();
    http::async_write(stream_, continue_,
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (ec) {
                          return self->close();
                        }
                        self->read(Wanted::message);
                      });
  }

  void on_body(const error_code& ec) {
    if (ec == http::error::body_limit) {
      return send(unbuffered(413, "length limit exceeded"), false);
    }
    if (ec) {
      if (!http_layer_error(ec)) {
        return close();
      }
      return send(unbuffered(400, ec.message()), false);
    }
    answer_post();
  }

  [[nodiscard]] std::optional<Answer> admission() const {
    const auto& fields = parser_->get();
    return listener_->state().admit(RequestHeaders{
        .host = first_value(fields, http::field::host),
        .origin = first_value(fields, http::field::origin),
        .authorization = first_value(fields, http::field::authorization),
    });
  }

  void answer_post() {
    if (auto refused = admission()) {
      return send(std::move(*refused), true);
    }
    auto body = parse_body(parser_->get().body());
    if (!body) {
      return send(std::move(body.error()), true);
    }
    parser_->get().body().clear();
    if (!may_block(*body)) {
      return send(handle_body(listener_->state().host, *body), true);
    }
    hand_off(std::move(*body));
  }

  // Tool calls go to a blocking thread; this connection holds no thread meanwhile, and the
  // answer comes back to its strand.
  void hand_off(json::Value body) {
    auto job = [self = shared_from_this(), host = listener_->state().host, body = std::move(body),
                work = net::make_work_guard(listener_->io())]() mutable {
      Answer answer = handle_body(host, body);
      net::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
        self->send(std::move(answer), true);
      });
      work.reset();
    };
    try {
      listener_->blocking()(std::move(job));
    } catch (...) {
      send(refusal(500, "the tool failed unexpectedly"), true);
    }
  }

  void send(Answer answer, bool keep_alive) {
    response_ = {};
    response_.result(answer.status);
    response_.version(parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
    if (answer.content_type) {
      response_.set(http::field::content_type, *answer.content_type);
    }
    response_.body() = std::move(answer.body);
    const bool wanted = parser_ && parser_->is_header_done() && parser_->get().keep_alive();
    response_.keep_alive(keep_alive && wanted && !stopping_);
    response_.prepare_payload();
    // The read's idle limit is no limit on the answer, which may come after a long tool call.
    stream_.expires_never();
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&Session::on_write, shared_from_this()));
  }

  void on_write(const error_code& ec, std::size_t /*bytes*/) {
    if (ec) {
      return close();
    }
    if (!response_.keep_alive()) {
      return drain_and_close();
    }
    read_header();
  }

  // Stops sending, then reads and drops what the client still sends until it closes its side
  // (or the time runs out), so that the answer is not lost to a reset.
  void drain_and_close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(drain_time);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](const error_code& ec, std::size_t) {
                              if (ec) {
                                return self->close();
                              }
                              self->drain();
                            });
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::empty_body> continue_;
  http::response<http::string_body> response_;
  std::array<char, 16384> scratch_{};
  std::shared_ptr<Listener> listener_;
  bool idle_ = false;      // waiting for a request to begin or to finish its header
  bool stopping_ = false;  // the server is shutting down
};

void Listener::accept() {
  local_socket::async_accept(acceptor_, net::make_strand(io_),
                             beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
}

void Listener::on_accept(const error_code& ec, tcp::socket socket) {
  if (stopping_) {
    return;
  }
  if (ec) {
    pause_.expires_after(accept_pause);
    pause_.async_wait([self = shared_from_this()](const error_code& waited) {
      if (!waited && !self->stopping_) {
        self->accept();
      }
    });
    return;
  }
  std::make_shared<Session>(std::move(socket), shared_from_this())->start();
  accept();
}

void Listener::stop_here() {
  if (stopping_) {
    return;
  }
  stopping_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  pause_.cancel();
  std::vector<std::shared_ptr<Session>> open;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [key, handle] : sessions_) {
      if (auto session = handle.lock()) {
        open.push_back(std::move(session));
      }
    }
  }
  for (const auto& session : open) {
    session->stop();
  }
}

}  // namespace

RunningServer::RunningServer(std::string url, std::uint16_t port, std::function<void()> shutdown)
    : url_(std::move(url)), port_(port), shutdown_(std::move(shutdown)) {}

RunningServer::RunningServer(RunningServer&& other) noexcept
    : url_(std::move(other.url_)),
      port_(other.port_),
      shutdown_(std::exchange(other.shutdown_, {})) {}

RunningServer& RunningServer::operator=(RunningServer&& other) noexcept {
  if (this != &other) {
    stop();
    url_ = std::move(other.url_);
    port_ = other.port_;
    shutdown_ = std::exchange(other.shutdown_, {});
  }
  return *this;
}

RunningServer::~RunningServer() {
  stop();
}

void RunningServer::stop() noexcept {
  if (auto shutdown = std::exchange(shutdown_, {})) {
    try {
      shutdown();
    } catch (...) {
      // A server that is already gone needs no signal.
    }
  }
}

IoResult<RunningServer> start(net::io_context& io, BlockingRunner blocking, std::string token,
                              std::shared_ptr<Host> host, std::uint16_t port) {
  const auto listen_on = [&io](std::uint16_t at) {
    return local_socket::listen(net::make_strand(io), at, net::socket_base::max_listen_connections);
  };
  auto acceptor = listen_on(port);
  if (!acceptor && acceptor.error().kind == std::errc::address_in_use && port != 0) {
    acceptor = listen_on(0);
  }
  if (!acceptor) {
    return std::unexpected(std::move(acceptor.error()));
  }
  error_code ec;
  const auto bound = acceptor->local_endpoint(ec).port();
  if (ec) {
    return std::unexpected(io_error(ec));
  }
  auto state = std::make_shared<const ServerState>(
      ServerState{.host = std::move(host), .token = std::move(token), .port = bound});
  auto listener =
      std::make_shared<Listener>(io, std::move(*acceptor), std::move(state), std::move(blocking));
  listener->run();
  return RunningServer(fmt::format("http://127.0.0.1:{}/mcp", bound), bound,
                       [listener] { listener->stop(); });
}

}  // namespace corvalen::server
