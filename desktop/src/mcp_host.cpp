/*
 * Lets the MCP server act on the running application by passing its calls to the shared AppHost
 * and its update requests to a function given at construction. Calls that can fail answer with a
 * message string instead of throwing. Opening or showing something also brings the window forward,
 * after the work itself.
 */
#include "corvalen/mcp_host.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvalen/config.hpp"

namespace corvalen {

McpHost::McpHost(std::shared_ptr<AppHost> app, UpdateApp update)
    : app_(std::move(app)), update_(std::move(update)) {}

std::optional<OpenProject> McpHost::project() {
  return app_->current();
}

std::vector<ProjectInfo> McpHost::projects() {
  return app_->projects();
}

void McpHost::projects_changed() {
  app_->emit_projects_changed();
}

std::expected<void, std::string> McpHost::mark_project(const std::string& path,
                                                       std::optional<bool> pinned,
                                                       std::optional<bool> done) {
  return app_->mark(path, pinned, done);
}

std::expected<OpenProject, std::string> McpHost::open_project(const std::string& path,
                                                              bool create) {
  // A relative path would depend on the process's working directory, so it is refused before
  // anything is created.
  if (!path.starts_with('/')) {
    return std::unexpected(fmt::format("{} is not an absolute path", path));
  }
  if (create) {
    std::error_code error;
    // Makes missing parents too and accepts a folder that already exists. A folder made here stays
    // even when opening it fails below.
    std::filesystem::create_directories(path, error);
    if (error) {
      return std::unexpected(
          fmt::format("cannot create {}: {}", path, os_error_message(error.value())));
    }
  }
  auto opened = app_->open(path);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  // Reached only after a successful open, so a failure leaves the focus alone.
  app_->focus();
  return opened;
}

void McpHost::show(const std::string& path, const std::optional<std::string>& scene) {
  app_->emit_show_path(ShowPath{.path = path, .scene = scene});
  app_->focus();
}

void McpHost::show_full_screen(const std::string& path) {
  app_->emit_show_path(ShowPath{.path = path, .full_screen = true});
  app_->focus();
}

void McpHost::changed(const FsChanged& changes) {
  app_->emit_fs_changed(changes);
}

void McpHost::export_progress(const std::string& path, double fraction) {
  app_->export_progress(path, fraction);
}

std::expected<Settings, std::string> McpHost::settings() {
  auto fields = config::settings_fields(app_->dir());
  if (!fields) {
    return std::unexpected(fmt::format("Corvalen couldn't read its settings ({}): {}",
                                       "settings.json", fields.error().message));
  }
  // Having no stored fields is not an error and gives default settings; a failed read was already
  // reported above.
  if (!*fields) {
    return Settings{};
  }
  return Settings::read(**fields);
}

std::expected<Settings, std::string> McpHost::change_settings(const settings::Change& changes) {
  auto saved = app_->change_settings(changes);
  if (!saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return saved->settings;
}

std::expected<json::Value, std::string> McpHost::update_app(const UpdateRequest& request) {
  // Calling an empty std::function would throw, so a missing updater becomes an ordinary error.
  if (!update_) {
    return std::unexpected(std::string("Corvalen can't update itself in this build"));
  }
  return update_(request);
}

}  // namespace corvalen
