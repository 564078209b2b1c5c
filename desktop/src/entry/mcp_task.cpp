/*
 * Starts the MCP server on a blocking thread and at once returns a shared holder, which stays
 * empty until serve_mcp has returned. The task shares ownership of the host and the holder but
 * only refers to the runtime, which must outlive it.
 */
#include "mcp_task.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "corvalen/mcp_host.hpp"
#include "corvalen/serve_mcp.hpp"
#include "corvalen/update/update_app.hpp"

namespace corvalen::entry {

struct McpTask {
  std::mutex mutex;
  std::optional<server::RunningServer> server;
};

std::shared_ptr<McpTask> start_mcp_server(Runtime& runtime, const std::shared_ptr<AppHost>& app) {
  auto task = std::make_shared<McpTask>();
  (void)runtime.spawn_blocking([&runtime, app, task]() {
    const McpSetup setup{
        .io = runtime.context(),
        .blocking = runtime.blocking_submitter(),
        .config_dir = app->dir(),
        .host = std::make_shared<McpHost>(app, update::app_updater(app)),
        .publish = [app](const McpStatus& status) { app->set_mcp(status); },
    };
    auto running = serve_mcp(setup);
    // Taken only after the start, so a slow start never holds the mutex.
    const std::lock_guard lock(task->mutex);
    task->server = std::move(running);
  });
  return task;
}

}  // namespace corvalen::entry
