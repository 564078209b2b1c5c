#pragma once

// A small blocking HTTP server on 127.0.0.1 for tests: one thread accepts connections one after
// another, reads the request head and answers what the test's handler gives for the request
// target. An answer may stall after its first bytes: the connection is then held open, sending
// nothing more, until the client gives up or the server stops.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvalen::testing {

struct HttpReply {
  std::string bytes;   // the answer as sent: status line, headers and body
  bool stall = false;  // hold the connection open after sending the answer
  // Sent after `bytes` this many times, then `end`: a long body that is never held whole.
  std::string repeated{};
  std::uint64_t times = 0;
  std::string end{};
};

// A plain answer with Content-Length and "Connection: close"; `headers` are whole lines, each
// ending in "\r\n".
inline HttpReply http_reply(int status, const std::string& headers, const std::string& body) {
  return HttpReply{"HTTP/1.1 " + std::to_string(status) + " Reason\r\n" + headers +
                   "Content-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body};
}

// A request as it arrived: the head as sent and the body its Content-Length announced.
struct HttpReceived {
  std::string target;
  std::string head;
  std::string body;
};

class LoopbackHttp {
 public:
  using Handler = std::function<HttpReply(const std::string& target)>;
  using FullHandler = std::function<HttpReply(const HttpReceived& request)>;

  explicit LoopbackHttp(Handler handler)
      : LoopbackHttp(FullHandler(
            [handler = std::move(handler)](const HttpReceived& r) { return handler(r.target); })) {}

  explicit LoopbackHttp(FullHandler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
      throw std::runtime_error("cannot make a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `target`.
  [[nodiscard]] std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  // How many requests arrived.
  [[nodiscard]] int requests() const { return requests_; }

 private:
  // Waits until `fd` is readable or the server stops; false when it stops.
  bool wait_readable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready > 0) {
        return true;
      }
    }
    return false;
  }

  static std::size_t content_length(const std::string& head) {
    for (const std::string name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
      if (const auto at = head.find(name); at != std::string::npos) {
        return std::stoul(head.substr(at + name.size()));
      }
    }
    return 0;
  }

  void serve() {
    while (wait_readable(listener_)) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!wait_readable(client)) {
        return;
      }
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return;
      }
      head.append(buffer, static_cast<size_t>(got));
    }
    ++requests_;
    HttpReceived request;
    const auto head_end = head.find("\r\n\r\n") + 4;
    request.body = head.substr(head_end);
    request.head = head.substr(0, head_end);
    // "GET /target HTTP/1.1"
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    request.target = head.substr(first_space + 1, second_space - first_space - 1);
    const std::size_t length = content_length(request.head);
    while (request.body.size() < length) {
      if (!wait_readable(client)) {
        return;
      }
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return;
      }
      request.body.append(buffer, static_cast<size_t>(got));
    }
    const HttpReply reply = handler_(request);
    // False when the client went away.
    const auto send_all = [&](const std::string& bytes) {
      size_t sent = 0;
      while (sent < bytes.size() && !stop_) {
        const ssize_t put = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) {
          return false;
        }
        sent += static_cast<size_t>(put);
      }
      return true;
    };
    if (!send_all(reply.bytes)) {
      return;
    }
    for (std::uint64_t n = 0; n < reply.times; ++n) {
      if (!send_all(reply.repeated)) {
        return;
      }
    }
    if (!send_all(reply.end)) {
      return;
    }
    if (reply.stall) {
      // Hold on until the client closes its side.
      while (wait_readable(client)) {
        if (::recv(client, buffer, sizeof buffer, 0) <= 0) {
          return;
        }
      }
    }
  }

  FullHandler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace corvalen::testing
