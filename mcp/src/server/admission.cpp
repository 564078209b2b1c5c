// Admission and the answers of the endpoint; the HTTP serving itself is in serving.cpp.

#include <algorithm>

#include <fmt/format.h>

#include "corvalen/protocol.hpp"
#include "corvalen/server.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

namespace server {

namespace {

// Goes into the JSON body of a refusal. The HTTP status travels beside it, so 401, 403 and 500 all
// carry this one code.
constexpr std::int64_t refusal_code = -32000;

bool ascii_space(char c) {
  return c == ' ' || c == '\t';
}

// Returns a view into the caller's characters, so it lives no longer than they do. The emptiness
// test comes first because front() and back() need a character; a string of blanks ends up empty.
std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && ascii_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Runs over the whole length whatever differs, so the time taken tells nothing of where.
bool same_secret(std::string_view given, std::string_view token) {
  // The loop below indexes both views up to token.size(), so the lengths must agree first.
  if (given.size() != token.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // XOR gives zero only for equal bytes, and OR never clears a bit: 'a' against 'c' leaves 0x02,
    // which stays set whatever follows.
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

// The match is exact and includes the port: for port 8080, "localhost:8080" passes, while
// "localhost" and "localhost:9090" do not. A missing header fails too.
bool addressed_to_us(std::optional<std::string_view> host, std::uint16_t port) {
  if (!host || !text::is_header_text(*host)) {
    return false;
  }
  return *host == fmt::format("127.0.0.1:{}", port) || *host == fmt::format("localhost:{}", port);
}

// Only the loopback host, under the web schemes or the window's own; the port and the path are
// not looked at.
bool local_origin(std::string_view origin) {
  static const std::string window_prefix = fmt::format("{}://", window_scheme);
  std::string_view rest;
  bool known_scheme = false;
  for (const std::string_view prefix : {std::string_view("http://"), std::string_view("https://"),
                                        std::string_view(window_prefix)}) {
    if (origin.starts_with(prefix)) {
      rest = origin.substr(prefix.size());
      known_scheme = true;
      break;
    }
  }
  if (!known_scheme) {
    return false;
  }
  const std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  return host == "127.0.0.1" || host == "localhost" || host == window_host;
}

// The scheme must be written exactly as "Bearer " with its space, but further blanks around the
// token are dropped: "Bearer   abc " compares "abc".
bool bearer_matches(std::optional<std::string_view> authorization, std::string_view token) {
  constexpr std::string_view scheme = "Bearer ";
  if (!authorization || !text::is_header_text(*authorization) ||
      !authorization->starts_with(scheme)) {
    return false;
  }
  return same_secret(trim_ascii_space(authorization->substr(scheme.size())), token);
}

}  // namespace

// The id is null because a refusal can be made before the body, and so the request's id, has been
// read.
Answer refusal(unsigned status, std::string_view message) {
  return respond(status, protocol::error(nullptr, refusal_code, message));
}

Answer respond(unsigned status, const std::optional<json::Value>& value) {
  if (!value) {
    return Answer{status};
  }
  return Answer{status, "application/json", json::to_string(*value)};
}

Answer unbuffered(unsigned status, std::string_view reason) {
  return Answer{status, "text/plain; charset=utf-8",
                fmt::format("Failed to buffer the request body: {}", reason)};
}

// The failure is a finished 400 answer, which the caller can send as it stands.
std::expected<json::Value, Answer> parse_body(std::string_view body) {
  auto value = json::parse(body);
  if (!value) {
    return std::unexpected(
        respond(400, protocol::error(nullptr, protocol::parse_error, "the body is not JSON")));
  }
  return std::move(*value);
}

std::optional<json::Value> handle_messages(const std::shared_ptr<Host>& host,
                                           const json::Value& body) {
  const auto* batch = body.if_array();
  if (batch == nullptr) {
    return protocol::handle(host, body);
  }
  // Replies keep the order of their messages, and a message without a reply leaves no gap: three
  // messages with one silent give an array of two.
  json::Array replies;
  for (const json::Value& message : *batch) {
    if (auto reply = protocol::handle(host, message)) {
      replies.push_back(std::move(*reply));
    }
  }
  if (replies.empty()) {
    return std::nullopt;
  }
  return json::Value(std::move(replies));
}

// Decides whether the session answers on its own strand or hands the body to a blocking thread.
// One tool call is enough to move a whole batch.
bool may_block(const json::Value& body) {
  const auto calls_a_tool = [](const json::Value& message) {
    const auto* object = message.if_object();
    const json::Value* method = object != nullptr ? object->find("method") : nullptr;
    return method != nullptr && *method == json::Value("tools/call");
  };
  if (const auto* batch = body.if_array()) {
    return std::any_of(batch->begin(), batch->end(), calls_a_tool);
  }
  return calls_a_tool(body);
}

Answer handle_body(const std::shared_ptr<Host>& host, const json::Value& body) noexcept {
  try {
    const auto result = handle_messages(host, body);
    // 202 tells the client that the messages were taken and that there is nothing to reply.
    return respond(result ? 200 : 202, result);
  } catch (...) {
    // Whatever a tool threw, the request is answered and the server goes on.
    try {
      // Building this answer allocates and may throw in its turn; the bare status below is the
      // fallback that keeps the function noexcept.
      return refusal(500, "the tool failed unexpectedly");
    } catch (...) {
      return Answer{500};
    }
  }
}

}  // namespace server

// An empty result means admitted. The token is checked last, so a wrong host or origin gets 403
// even with the right token. A request without an Origin header skips the second check.
std::optional<server::Answer> ServerState::admit(const server::RequestHeaders& headers) const {
  if (!server::addressed_to_us(headers.host, port)) {
    return server::refusal(403, "this server only answers requests addressed to 127.0.0.1");
  }
  if (headers.origin) {
    const std::string_view origin = *headers.origin;
    // A value that is not text is not judged.
    if (origin.empty() || (text::is_header_text(origin) && !server::local_origin(origin))) {
      return server::refusal(403, "requests from web pages are refused");
    }
  }
  if (!server::bearer_matches(headers.authorization, token)) {
    return server::refusal(
        401, "missing or wrong bearer token; copy the connection settings from Corvalen");
  }
  return std::nullopt;
}

}  // namespace corvalen
