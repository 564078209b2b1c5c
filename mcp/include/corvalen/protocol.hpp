#pragma once

// The JSON-RPC layer of the Model Context Protocol server: one message in, the reply (or none)
// out. It keeps nothing between messages and needs no initialize first.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "corvalen/host_interface.hpp"
#include "corvalen/json.hpp"

namespace corvalen::protocol {

// The versions the server speaks, newest first; the first is what any other request is answered.
inline constexpr std::string_view versions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

inline constexpr std::int64_t parse_error = -32700;
inline constexpr std::int64_t invalid_request = -32600;
inline constexpr std::int64_t method_not_found = -32601;
inline constexpr std::int64_t invalid_params = -32602;

// The reply to one message, or nothing for notifications, responses and non-objects. Never
// fails by itself; an exception can only come from inside a tool.
std::optional<json::Value> handle(const std::shared_ptr<Host>& host, const json::Value& message);

// {"error":{"code":code,"message":message},"id":id,"jsonrpc":"2.0"}
json::Value error(json::Value id, std::int64_t code, std::string_view message);

// The text initialize gives the agent: what the application is and how its tools go together.
std::string_view instructions();

}  // namespace corvalen::protocol
