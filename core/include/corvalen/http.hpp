#pragma once

// A blocking HTTP client over libcurl that reads whole answers into memory or hands their bodies
// over as they arrive. Only http and https are spoken, redirects included; TLS checks the peer
// against the system's CA store and the host name; proxies come from the environment, except for
// loopback hosts, which are always reached directly. A transfer that moves no bytes for the stall
// time is given up, so a server that stops answering cannot hold the calling thread forever.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::http {

struct Response {
  long status = 0;
  // The Content-Type value when the response has one made only of visible ASCII and tabs;
  // otherwise empty.
  std::string content_type;
  std::string body;
};

// The failure of a request, as the user reads it: libcurl's own description, "http status: N"
// for a status of 400 or above, or "the response body is larger than request limit: N". A
// transfer that the body's receiver stopped has kind `stopped`; the receiver knows why.
struct HttpError {
  enum class Kind { transfer, status, too_large, stopped };
  std::string message;
  Kind kind = Kind::transfer;
  long status = 0;  // the answer's status, when one had arrived

  friend bool operator==(const HttpError&, const HttpError&) = default;
};

inline constexpr std::uint64_t default_body_limit = 2147483648;  // 2 GiB
inline constexpr std::chrono::seconds default_stall_time{60};

struct Limits {
  std::uint64_t body = default_body_limit;
  // How long a transfer may move no bytes at all before it is given up.
  std::chrono::seconds stall = default_stall_time;
  // The whole exchange, from connecting to the end of the body; none means no limit.
  std::optional<std::chrono::seconds> total{};
};

struct Request {
  enum class Method { get, post };
  Method method = Method::get;
  std::string url;
  std::vector<std::string> headers{};  // "Name: value"
  std::string body{};                  // sent with a POST
  Limits limits{};
  bool follow_redirects = true;
  // A status of 400 or above is a failure rather than an answer.
  bool fail_on_error_status = true;
  // Proxies from the environment (never for loopback); off means always direct.
  bool use_proxy = true;
  std::string user_agent{};  // none sent when empty
  // When set, the body is not kept in the response but handed over as it arrives, in pieces of
  // at most 8 KiB, with the answer's status; answering false ends the transfer. The body limit
  // still counts every byte.
  std::function<bool(long status, std::string_view piece)> on_body{};
};

// One client for several requests, keeping its connections open between them. Not for use by
// two threads at once.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::expected<Response, HttpError> send(const Request& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// GET `url`, following redirects to http and https only, and read the whole body. A status of
// 400 or above is a failure. No header is added beyond libcurl's own.
std::expected<Response, HttpError> get(const std::string& url, const Limits& limits = {});

// The message of a body that exceeds `limit` bytes.
std::string body_limit_message(std::uint64_t limit);

// A status from 200 to 299.
constexpr bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The standard reason phrase of an HTTP status ("Payload Too Large"), empty when unknown.
std::string_view reason_phrase(long status);

// The status with its reason phrase when it has one: "503 Service Unavailable", "599".
std::string status_text(long status);

}  // namespace corvalen::http
