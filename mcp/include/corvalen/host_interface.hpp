#pragma once

// The operations through which the MCP side reaches the application. The desktop shell implements
// them; every operation may be called from any thread, and implementations guard their own state.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/host.hpp"
#include "corvalen/json.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/settings.hpp"
#include "corvalen/update_request.hpp"

namespace corvalen {

class Host {
 public:
  virtual ~Host() = default;

  // The project open in the window, if any.
  [[nodiscard]] virtual std::optional<OpenProject> project() = 0;
  // Every known project, complete and in list order, never older than the call.
  [[nodiscard]] virtual std::vector<ProjectInfo> projects() = 0;
  virtual void projects_changed() = 0;
  virtual std::expected<void, std::string> mark_project(const std::string& path,
                                                        std::optional<bool> pinned,
                                                        std::optional<bool> done) = 0;
  virtual std::expected<OpenProject, std::string> open_project(const std::string& path,
                                                               bool create) = 0;
  virtual void show(const std::string& path, const std::optional<std::string>& scene) = 0;
  virtual void show_full_screen(const std::string& path) = 0;
  virtual void changed(const FsChanged& changes) = 0;
  virtual void export_progress(const std::string& path, double fraction) = 0;
  [[nodiscard]] virtual std::expected<Settings, std::string> settings() = 0;
  virtual std::expected<Settings, std::string> change_settings(const settings::Change& changes) = 0;
  virtual std::expected<json::Value, std::string> update_app(const UpdateRequest& request) = 0;
};

}  // namespace corvalen
