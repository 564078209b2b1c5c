#pragma once

// The MCP server task: settles the bearer token (kept in mcp-token from one run to the next),
// starts the endpoint, writes mcp.json for the stdio bridge and the user, and publishes the
// outcome for the window.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/endpoint.hpp"
#include "corvalen/host.hpp"
#include "corvalen/host_interface.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/server.hpp"

namespace corvalen {

namespace mcp_files {

inline constexpr std::string_view token_name = "mcp-token";
inline constexpr std::string_view endpoint_name = "mcp.json";
// A token read from the file must have at least this many bytes once trimmed.
inline constexpr std::size_t min_token_bytes = 32;

// 64 lower-case hexadecimal digits: two version-4 UUIDs from the system's random source.
IoResult<std::string> make_token();

// The token of mcp-token in `dir`, trimmed, when it is text of at least 32 bytes that a client
// can send in a header (a kept file readable by others is made owner-only); otherwise a new
// token, written there (the folder created first).
IoResult<std::string> settle_token(const std::filesystem::path& dir);

// Writes `text` over the file in place, owner-only: created 0600, or set to 0600 before an
// existing file is overwritten.
IoResult<void> write_owner_only(const std::filesystem::path& target, std::string_view text);

// Writes mcp.json in `dir`, the folder created first.
IoResult<void> write_endpoint(const std::filesystem::path& dir, const Endpoint& endpoint);

// This program's path as text (bytes that are not UTF-8 replaced); none when it is not known.
std::optional<std::string> own_executable();

}  // namespace mcp_files

inline constexpr std::uint16_t mcp_port = 47130;

struct McpSetup {
  boost::asio::io_context& io;
  server::BlockingRunner blocking;
  std::filesystem::path config_dir;
  std::shared_ptr<Host> host;
  std::function<void(const McpStatus&)> publish;  // the application stores it and tells the window
  std::uint16_t port = mcp_port;
};

// Brings the server up and publishes the status once: listening with the url and the token, or
// not listening with the failure's text. Nothing is tried again. The running server lives as
// long as the caller holds the answer (the application holds it for the life of the process);
// a server whose endpoint file could not be written is stopped before the failure is published.
// It blocks on file writes, so it belongs on a blocking thread.
std::optional<server::RunningServer> serve_mcp(const McpSetup& setup);

}  // namespace corvalen
