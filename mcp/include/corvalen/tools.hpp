#pragma once

// The tool catalogue and the dispatch of tool calls, as the JSON-RPC layer reaches them.

#include <memory>
#include <string_view>

#include "corvalen/host_interface.hpp"
#include "corvalen/json.hpp"

namespace corvalen::tools {

// Every tool's descriptor, in catalogue order.
json::Array definitions();

// Carries out one tools/call and answers the tool result object; every failure, an unknown name
// included, is inside that result.
json::Value call(const std::shared_ptr<Host>& host, std::string_view name,
                 const json::Object& arguments);

}  // namespace corvalen::tools
