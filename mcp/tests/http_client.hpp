#pragma once

// A plain blocking HTTP/1.1 client over a loopback socket, for tests of the server: it sends the
// exact bytes a test writes and reads answers framed by Content-Length, so that every header and
// refusal is seen as the server sent it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "corvalen/fd.hpp"

namespace corvalen::testing {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the first value of each
  std::string body;

  [[nodiscard]] bool has(const std::string& name) const { return headers.contains(name); }
};

// One connection to 127.0.0.1; answers are read one after another (keep-alive).
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port, int timeout_seconds = 20) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) {
      throw std::runtime_error("cannot make a socket");
    }
    timeval timeout{timeout_seconds, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to 127.0.0.1");
    }
  }

  // False when the server closed or reset the connection before everything went.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

  // Ends our sending side; the server then sees the end of the stream.
  void finish_sending() { ::shutdown(fd_.get(), SHUT_WR); }

  // The next answer; nothing when the connection ends (or times out) first. Interim 1xx answers
  // are passed over unless `interim` asks for them.
  std::optional<HttpAnswer> receive(bool interim = false) {
    for (;;) {
      auto answer = receive_one();
      if (!answer || interim || answer->status >= 200) {
        return answer;
      }
    }
  }

  // Whether the server closed the connection: the next read meets its end.
  bool closed_by_server() {
    while (buffer_.empty()) {
      if (!fill()) {
        return true;
      }
    }
    return false;
  }

 private:
  bool fill() {
    char chunk[65536];
    const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (got <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  std::optional<HttpAnswer> receive_one() {
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        return std::nullopt;
      }
    }
    const std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end + 4);
    HttpAnswer answer;
    answer.status = std::stoi(head.substr(head.find(' ') + 1, 3));
    std::size_t line_start = head.find("\r\n");
    while (line_start != std::string::npos) {
      line_start += 2;
      const std::size_t line_end = head.find("\r\n", line_start);
      const std::string line = head.substr(line_start, line_end - line_start);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      answer.headers.emplace(std::move(name), std::move(value));
      line_start = line_end;
    }
    if (answer.status < 200) {
      return answer;
    }
    const std::size_t length =
        answer.has("content-length") ? std::stoul(answer.headers["content-length"]) : 0;
    while (buffer_.size() < length) {
      if (!fill()) {
        return std::nullopt;
      }
    }
    answer.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return answer;
  }

  Fd fd_;
  std::string buffer_;
};

// A whole request: the request line, the Host header (left out when `host` is empty), the
// extra header lines (each ending in "\r\n"), Content-Length when there is a body, then the body.
inline std::string http_request(const std::string& method, const std::string& host,
                                const std::string& headers, const std::string& body = {},
                                const std::string& target = "/mcp") {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) {
    out += "Host: " + host + "\r\n";
  }
  out += headers;
  if (!body.empty() || method == "POST") {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n" + body;
  return out;
}

// Sends one request on a fresh connection and reads its answer.
inline std::optional<HttpAnswer> exchange(std::uint16_t port, const std::string& request) {
  HttpConnection connection(port);
  connection.send(request);  // a server that refuses early may close before taking it all
  return connection.receive();
}

}  // namespace corvalen::testing
