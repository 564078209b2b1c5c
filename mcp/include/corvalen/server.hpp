#pragma once

// The local HTTP face of the MCP server: one route, /mcp, on 127.0.0.1. Every request passes the
// admission checks (Host, then Origin, then the bearer token) before anything is done with it;
// an admitted POST carries one JSON-RPC message or a batch of them, handled one after another on
// a blocking thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/host_interface.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/json.hpp"

namespace boost::asio {
class io_context;
}

namespace corvalen {

namespace server {

// An answer before it goes on the wire.
struct Answer {
  unsigned status = 200;
  std::optional<std::string> content_type{};  // no header when absent
  std::string body{};

  friend bool operator==(const Answer&, const Answer&) = default;
};

// The first value of each header that admission reads, when the request has one.
struct RequestHeaders {
  std::optional<std::string_view> host{};
  std::optional<std::string_view> origin{};
  std::optional<std::string_view> authorization{};
};

// Bodies over this many bytes are refused before anything else is done with them.
inline constexpr std::size_t body_limit = 2 * 1024 * 1024;

// A connection whose client sends nothing for this long is closed, between requests or within
// one; a client still sending is never cut off.
inline constexpr std::chrono::seconds idle_limit{10};

// The longest bearer token the server is started with; a longer token file is not kept. Well
// below the HTTP layer's own bound of 64 KiB on one header line.
inline constexpr std::size_t most_token_bytes = 32 * 1024;
// A request's head is refused (431) over this many bytes: room for the longest token beside the
// other headers a client sends, so that every token the server keeps can be presented.
inline constexpr std::size_t header_limit = most_token_bytes + 16 * 1024;

// The window's own pages come from this scheme and host, so their requests pass the Origin check.
inline constexpr std::string_view window_scheme = "corvalen";
inline constexpr std::string_view window_host = "localhost";

}  // namespace server

// What every request handler shares, built once when the server starts and never changed.
struct ServerState {
  std::shared_ptr<Host> host;
  std::string token;       // 32 to most_token_bytes bytes, visible ASCII
  std::uint16_t port = 0;  // the port the socket is bound to

  // Nothing when the request is admitted, else the refusal to send as it is.
  [[nodiscard]] std::optional<server::Answer> admit(const server::RequestHeaders& headers) const;
};

namespace server {

// The status with a JSON-RPC error body: code -32000, the message, a null id.
Answer refusal(unsigned status, std::string_view message);

// The status with `value` as compact JSON, or with an empty body and no content type.
Answer respond(unsigned status, const std::optional<json::Value>& value);

// A body that could not be buffered: 413 or 400, plain text naming the reason.
Answer unbuffered(unsigned status, std::string_view reason);

// The body as one JSON value, or the 400 answer with the -32700 error.
std::expected<json::Value, Answer> parse_body(std::string_view body);

// Hands each message of a batch, or the one message, to the JSON-RPC layer in order: the reply or
// the array of replies, or nothing when none came back. An exception from inside a tool passes
// through.
std::optional<json::Value> handle_messages(const std::shared_ptr<Host>& host,
                                           const json::Value& body);

// Whether handling the body may block: it holds a tools/call. Everything else the layer answers
// (ping, initialize, the tool list, errors) is quick work that never waits, so it is handled
// where the body was parsed instead of paying two thread hand-overs.
bool may_block(const json::Value& body);

// What the serving hands to the MCP layer after a body is parsed: the answer, built on a
// blocking thread. 500 when the handling ended with an exception.
Answer handle_body(const std::shared_ptr<Host>& host, const json::Value& body) noexcept;

// Runs a job on a thread that may block for minutes; never on the run time's worker threads.
using BlockingRunner = std::function<void(std::function<void()>)>;

// The running server. Releasing it stops the server gracefully: it accepts no more connections,
// lets requests in progress finish, and closes idle connections. It must go before the
// io_context it runs on.
class RunningServer {
 public:
  RunningServer(std::string url, std::uint16_t port, std::function<void()> shutdown);
  RunningServer(RunningServer&& other) noexcept;
  RunningServer& operator=(RunningServer&& other) noexcept;
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer();

  // "http://127.0.0.1:" and the bound port, then "/mcp".
  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  void stop() noexcept;

  std::string url_;
  std::uint16_t port_ = 0;
  std::function<void()> shutdown_;  // one shot; empty once sent
};

// Binds 127.0.0.1 at `port` (a port in use falls back once to one the system picks), then serves
// on `io`, handing the JSON-RPC work to `blocking`. The error is the bind's own.
IoResult<RunningServer> start(boost::asio::io_context& io, BlockingRunner blocking,
                              std::string token, std::shared_ptr<Host> host, std::uint16_t port);

}  // namespace server

}  // namespace corvalen
