#pragma once

// The stdio bridge of `corvalen mcp`: JSON-RPC messages read from standard input one per line are
// posted to the running application's endpoint, found afresh in mcp.json for every line, and each
// answer is written back as one line. Nothing is kept between lines, so the bridge survives the
// application starting, stopping or moving to another port.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/endpoint.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/json.hpp"

namespace corvalen {

namespace bridge {

// mcp.json in the configuration folder, when it holds a JSON object with both texts and nothing
// after it, and its url is plain http on this machine's loopback: the token goes nowhere else.
std::optional<Endpoint> read_endpoint(const std::filesystem::path& dir);

// {"error":{"code":-32000,"message":...},"id":...,"jsonrpc":"2.0"}
json::Value failure(json::Value id, std::string_view message);

// Relays lines from `input` to answers on `output` (descriptors) until the input ends. Fails when
// the input cannot be read or is not UTF-8, or the output cannot be written.
IoResult<void> run(int input, int output, const std::filesystem::path& dir);

// `run` over standard input and output with the configuration folder.
IoResult<void> run_stdio();

}  // namespace bridge

}  // namespace corvalen
