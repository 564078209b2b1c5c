#pragma once

// The events the window receives. Each is broadcast with its payload as JSON text, and every
// sender ignores a failure to deliver one.

#include <array>
#include <string_view>

namespace corvalen {

enum class WindowEvent {
  project_opened,    // ProjectInfo, short form: a project was opened
  projects_changed,  // null: the project list changed
  fs_changed,        // FsChanged: project paths that changed
  show_path,         // ShowPath: something to show
  export_progress,   // {"path", "fraction"}: how far an export is
  mcp_status,        // McpStatus: the MCP server's state
  settings,          // settings::Saved: the settings after a change
};

namespace window_event {

inline constexpr std::array<WindowEvent, 7> all = {
    WindowEvent::project_opened, WindowEvent::projects_changed, WindowEvent::fs_changed,
    WindowEvent::show_path,      WindowEvent::export_progress,  WindowEvent::mcp_status,
    WindowEvent::settings};

// "project-opened", "projects-changed", "fs-changed", "show-path", "export-progress",
// "mcp-status", "settings".
std::string_view name(WindowEvent event);

}  // namespace window_event

}  // namespace corvalen
