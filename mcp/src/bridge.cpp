/*
 * Relays JSON-RPC lines between two descriptors and an HTTP server on this machine. Each nonblank
 * line is posted to the address found in mcp.json, and its reply is written before the next line
 * is read, so messages are handled strictly in order. The endpoint file is read again for each
 * such line, which lets the bridge outlive a restart of the app on another port or with another
 * token. Trouble reaching the app becomes a JSON-RPC error for that request, while a failing
 * descriptor or invalid UTF-8 ends the loop.
 */
#include "corvalen/bridge.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "corvalen/config.hpp"
#include "corvalen/files.hpp"
#include "corvalen/http.hpp"
#include "corvalen/text.hpp"

namespace corvalen::bridge {

namespace {

constexpr std::string_view not_running =
    "Corvalen is not running. Open the app (and a project folder in it), then try again.";
// This is 10 * 1024 * 1024 bytes, or 10 MiB; a longer response is reported as an answer without
// JSON.
constexpr std::uint64_t most_body = 10485760;
// Fifteen minutes, used for both the stall and the total limit, so a slow call that sends nothing
// meanwhile is not cut off earlier.
constexpr std::chrono::seconds longest_call{900};

// http://127.0.0.1:<port>/... or http://localhost:<port>/... and nothing else.
bool loopback_url(std::string_view url) {
  for (const std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!url.starts_with(prefix)) {
      continue;
    }
    std::string_view rest = url.substr(prefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      ++digits;
    }
    return digits > 0 && digits <= 5 && (digits == rest.size() || rest[digits] == '/');
  }
  return false;
}

// Lines of a descriptor, a final line without a line feed included.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line end; none at the end of input.
  IoResult<std::optional<std::string>> next() {
    for (;;) {
      // Bytes before scanned_ are known to hold no line feed, so a long line that arrives in many
      // chunks is not searched from its start after each read.
      if (const std::size_t end = buffer_.find('\n', scanned_); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        return finish(std::move(line));
      }
      scanned_ = buffer_.size();
      std::array<char, 65536> chunk;
      const ssize_t got = ::read(fd_, chunk.data(), chunk.size());
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(IoError::last_os_error());
      }
      if (got == 0) {
        if (buffer_.empty()) {
          return std::optional<std::string>();
        }
        // The exchange leaves the buffer empty, so the call after this one reads end of input
        // again and reports that no line is left.
        return finish(std::exchange(buffer_, {}));
      }
      buffer_.append(chunk.data(), static_cast<std::size_t>(got));
    }
  }

 private:
  static IoResult<std::optional<std::string>> finish(std::string line) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // Whole lines are checked rather than chunks, because a read may end in the middle of a
    // multibyte character, while a line feed byte never occurs inside one.
    if (!text::is_utf8(line)) {
      return std::unexpected(
          IoError{std::errc::illegal_byte_sequence, "standard input is not valid UTF-8"});
    }
    return std::optional<std::string>(std::move(line));
  }

  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

IoResult<void> write_line(int fd, const json::Value& answer) {
  std::string text = json::to_string(answer);
  text += '\n';
  std::string_view rest = text;
  // A write to a pipe may take only part of the text, so the loop goes on with what is left.
  while (!rest.empty()) {
    const ssize_t put = ::write(fd, rest.data(), rest.size());
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(IoError::last_os_error());
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// The id of a request (an object with both "id" and "method"); none for anything else.
std::optional<json::Value> request_id(const json::Value& message) {
  const json::Object* object = message.if_object();
  // A response has an id but no method, so it yields none and a failure to forward it stays
  // unanswered.
  if (object == nullptr || !object->contains("method")) {
    return std::nullopt;
  }
  const json::Value* id = object->find("id");
  return id == nullptr ? std::nullopt : std::optional<json::Value>(*id);
}

// What one line is answered with, if anything.
std::optional<json::Value> answer(http::Client& client, const std::filesystem::path& dir,
                                  const std::string& line) {
  const std::optional<Endpoint> endpoint = read_endpoint(dir);
  auto message = json::parse(line);
  // Bad JSON is reported before a missing endpoint. The id is null because none could be read from
  // the line.
  if (!message) {
    json::Object error;
    error.set("code", -32700);
    error.set("message", "the line is not JSON");
    json::Object out;
    out.set("error", std::move(error));
    out.set("id", nullptr);
    out.set("jsonrpc", "2.0");
    return json::Value(std::move(out));
  }
  const std::optional<json::Value> id = request_id(*message);
  const auto fail = [&](std::string_view text) -> std::optional<json::Value> {
    // JSON-RPC allows no answer to a notification, not even an error.
    if (!id) {
      return std::nullopt;
    }
    return failure(*id, text);
  };
  if (!endpoint) {
    return fail(not_running);
  }
  // The line is forwarded as it was read, not rebuilt from the parsed message. With redirects and
  // proxies off, the token goes only to the loopback address that read_endpoint accepted. An error
  // status still comes back as a response, so its JSON body can be passed on.
  http::Request request{
      .method = http::Request::Method::post,
      .url = endpoint->url,
      .headers = {"Authorization: Bearer " + endpoint->token,
                  "Accept: application/json, text/event-stream", "Content-Type: application/json"},
      .body = line,
      .limits = {.body = most_body, .stall = longest_call, .total = longest_call},
      .follow_redirects = false,
      .fail_on_error_status = false,
      .use_proxy = false,
  };
  auto response = client.send(request);
  if (!response && response.error().kind != http::HttpError::Kind::too_large) {
    return fail(not_running);
  }
  // A body too long to read whole counts as one that holds no JSON.
  const long status = response ? response->status : response.error().status;
  // 202 Accepted means the message was taken and has no reply, which is how MCP over HTTP
  // acknowledges notifications.
  if (status == 202) {
    return std::nullopt;
  }
  if (response) {
    if (auto body = json::parse(response->body)) {
      return std::move(*body);
    }
  }
  return fail(
      fmt::format("Corvalen answered {} {} without JSON", status, http::reason_phrase(status)));
}

}  // namespace

std::optional<Endpoint> read_endpoint(const std::filesystem::path& dir) {
  auto text = files::read(dir / "mcp.json");
  // The outer result holds a read error and the inner optional a missing file; both mean that
  // there is no endpoint.
  if (!text || !*text) {
    return std::nullopt;
  }
  auto value = json::parse(**text);
  if (!value || value->if_object() == nullptr) {
    return std::nullopt;
  }
  const json::Value* url = value->if_object()->find("url");
  const json::Value* token = value->if_object()->find("token");
  if (url == nullptr || token == nullptr || url->if_string() == nullptr ||
      token->if_string() == nullptr || !loopback_url(*url->if_string())) {
    return std::nullopt;
  }
  return Endpoint{*url->if_string(), *token->if_string()};
}

json::Value failure(json::Value id, std::string_view message) {
  json::Object error;
  // JSON-RPC leaves -32000 to -32099 to implementations for their own server errors.
  error.set("code", -32000);
  error.set("message", message);
  json::Object out;
  out.set("error", std::move(error));
  out.set("id", std::move(id));
  out.set("jsonrpc", "2.0");
  return out;
}

IoResult<void> run(int input, int output, const std::filesystem::path& dir) {
  http::Client client;
  LineReader lines(input);
  for (;;) {
    auto line = lines.next();
    if (!line) {
      return std::unexpected(line.error());
    }
    // End of input is the normal way to finish and is no error.
    if (!*line) {
      return {};
    }
    if (text::trim_white_space(**line).empty()) {
      continue;
    }
    if (const std::optional<json::Value> reply = answer(client, dir, **line)) {
      if (auto written = write_line(output, *reply); !written) {
        return written;
      }
    }
  }
}

IoResult<void> run_stdio() {
  // A closed standard output must end the bridge with an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  return run(STDIN_FILENO, STDOUT_FILENO, config::config_dir());
}

}  // namespace corvalen::bridge
