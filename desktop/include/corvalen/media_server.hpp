#pragma once

// WebKit's media player reads only http, https and blob URLs, so the open project's videos and
// sounds are also served over HTTP on 127.0.0.1, by the same rules as the asset scheme. Every
// path begins with a random token that only the window's page knows, and the Host header must
// name this server, so neither another program nor a web page can read through it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "corvalen/io_error.hpp"

namespace boost::asio {
class io_context;
}

namespace corvalen::shell {

class MediaServer {
 public:
  using Root = std::function<std::filesystem::path()>;

  static constexpr std::size_t most_connections = 128;
  static constexpr std::chrono::seconds idle_limit{10};

  // Listens on a port the system picks and serves on `io`'s threads, which must outlive the
  // server's connections: no thread per connection, at most `most_connections` at once (more
  // wait to be accepted), and a connection whose peer sends nothing for `idle_limit` is closed.
  static IoResult<std::unique_ptr<MediaServer>> start(boost::asio::io_context& io, Root root);
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;
  ~MediaServer();

  // "http://127.0.0.1:PORT"
  [[nodiscard]] const std::string& origin() const { return origin_; }
  // origin() + "/" + token + "/": followed by an asset URL's path, it names the same file.
  [[nodiscard]] const std::string& base() const { return base_; }

 private:
  struct State;
  class Connection;
  MediaServer(std::shared_ptr<State> state, std::string origin, std::string base);

  std::shared_ptr<State> state_;
  std::string origin_;
  std::string base_;
};

}  // namespace corvalen::shell
