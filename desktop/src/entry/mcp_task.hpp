#pragma once

// The set-up step's last part: the MCP server task, started detached on the run time.

#include <memory>

#include "corvalen/app_host.hpp"
#include "corvalen/runtime.hpp"

namespace corvalen::entry {

// The running server, once it runs; releasing it stops the server.
struct McpTask;

// Starts the server on a blocking thread without waiting for it; its status reaches the window
// through `app`. The caller keeps the answer for the life of the process.
std::shared_ptr<McpTask> start_mcp_server(Runtime& runtime, const std::shared_ptr<AppHost>& app);

}  // namespace corvalen::entry
