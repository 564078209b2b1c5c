#pragma once

// The desktop application's side of the Host operations: each one becomes the matching AppHost
// operation or window event. Holds nothing but the AppHost and the update operation.

#include <functional>
#include <memory>

#include "corvalen/app_host.hpp"
#include "corvalen/host_interface.hpp"

namespace corvalen {

class McpHost final : public Host {
 public:
  // The self-update flow behind `update_app`.
  using UpdateApp = std::function<std::expected<json::Value, std::string>(const UpdateRequest&)>;

  // Without `update`, `update_app` answers that this build cannot update itself.
  explicit McpHost(std::shared_ptr<AppHost> app, UpdateApp update = {});

  [[nodiscard]] std::optional<OpenProject> project() override;
  [[nodiscard]] std::vector<ProjectInfo> projects() override;
  void projects_changed() override;
  std::expected<void, std::string> mark_project(const std::string& path, std::optional<bool> pinned,
                                                std::optional<bool> done) override;
  std::expected<OpenProject, std::string> open_project(const std::string& path,
                                                       bool create) override;
  void show(const std::string& path, const std::optional<std::string>& scene) override;
  void show_full_screen(const std::string& path) override;
  void changed(const FsChanged& changes) override;
  void export_progress(const std::string& path, double fraction) override;
  [[nodiscard]] std::expected<Settings, std::string> settings() override;
  std::expected<Settings, std::string> change_settings(const settings::Change& changes) override;
  std::expected<json::Value, std::string> update_app(const UpdateRequest& request) override;

 private:
  std::shared_ptr<AppHost> app_;
  UpdateApp update_;
};

}  // namespace corvalen
