#pragma once

// The update operation behind the Host operation update_app: it reports the running build, the
// channel in use and the last update, and then starts a CI build, runs a check in a fresh
// temporary folder, or refuses. The installer that both channels deliver is a Windows installer,
// so this build never installs from here: a request that is neither a check nor a build is
// refused.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "corvalen/app_host.hpp"
#include "corvalen/json.hpp"
#include "corvalen/mcp_host.hpp"
#include "corvalen/update/build.hpp"
#include "corvalen/update/find_install.hpp"
#include "corvalen/update_request.hpp"

namespace corvalen::update {

// The host name of the product's web site, fixed when the program is built.
std::string_view site_host();

// The request's source; otherwise release when the running build's branch is exactly "release",
// else ci.
UpdateSource channel_for(const UpdateRequest& request, const Build& running);

// The report every call starts from: `running`, `source` and `lastUpdate` (the update record
// of `settings_dir`, null when there is none that reads).
json::Object report_start(const Build& running, UpdateSource channel,
                          const std::filesystem::path& settings_dir);

// The context of one call over the application state: its release base and configuration
// folder, and an exit through the window shell.
Context context_of(const AppHost& app);

// The update operation. One serves the whole application: its checks (and the install one may
// start) exclude each other, and once an install has started every later check is refused
// until the application ends.
class Updater {
 public:
  std::expected<json::Value, std::string> update_app(const UpdateRequest& request,
                                                     const Build& running, const Context& context);

  // Whether a check or an install is under way.
  [[nodiscard]] bool updating() const { return updating_.load(); }

 private:
  std::expected<json::Value, std::string> check(const UpdateRequest& request, const Build& running,
                                                const Context& context, json::Object report);

  std::atomic<bool> updating_{false};
};

// The update function that McpHost is given: the running build and a fresh context for every
// call, one `Updater` for all of them.
McpHost::UpdateApp app_updater(std::shared_ptr<AppHost> app);

}  // namespace corvalen::update
