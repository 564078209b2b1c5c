#pragma once

// The desktop application's one state object: the configuration folder, the project open in the
// window with its folder watcher, the MCP server's status and the remembered projects. Every
// event the window receives goes out through it. Shared through a std::shared_ptr for the life of
// the process; every operation may be called from any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvalen/events.hpp"
#include "corvalen/host.hpp"
#include "corvalen/latest.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/settings.hpp"
#include "corvalen/shell.hpp"

namespace corvalen {

namespace project_list {
struct Memo;
}  // namespace project_list

// The watching of one project folder; destroying it stops the watching.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

// Starts watching `root` (canonical) and reporting what changes there to the window through
// `shell` as "fs-changed"; null when the folder cannot be watched.
using StartWatch = std::function<std::unique_ptr<FolderWatch>(
    const std::filesystem::path& root, const std::shared_ptr<ShellPort>& shell)>;

class AppHost {
 public:
  struct Setup {
    std::filesystem::path dir;                  // the configuration folder
    std::shared_ptr<ShellPort> shell;           // the window
    StartWatch start_watch{};                   // none: projects open without a watcher
    std::optional<std::string> release_base{};  // the release channel's base address, if any
  };

  // The most remembered projects an open keeps, the one it opened among them.
  static constexpr std::size_t max_roots = 500;

  explicit AppHost(Setup setup);
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;
  ~AppHost();

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] const std::optional<std::string>& release_base() const { return release_base_; }
  [[nodiscard]] const std::shared_ptr<ShellPort>& shell() const { return shell_; }

  // ---- The open project -------------------------------------------------------------------

  // A copy of the open project, if any; the caller works on it without holding any lock.
  [[nodiscard]] std::optional<OpenProject> current() const;
  // The open project, or "no project is open".
  [[nodiscard]] std::expected<OpenProject, std::string> require() const;
  // Makes the folder the open project: opens it, makes it the window's only asset root, watches
  // it, remembers it first in the project list (new to the list: every page marked seen) and
  // tells the window. A failure changes nothing.
  std::expected<OpenProject, std::string> open(const std::string& path);
  // Opens a project folder with this application's baseline folders without making it the open
  // one; the open project itself when `path` names its root.
  [[nodiscard]] IoResult<OpenProject> open_elsewhere(const std::string& path) const;

  // ---- The remembered projects (projects.json) --------------------------------------------

  // Most recently opened first. A missing or damaged list is replaced, once, by the older
  // recent.json (its projects' pages marked seen), else by an empty list. Never fails.
  [[nodiscard]] std::vector<std::string> roots();
  // Replaces the list; a failure is ignored.
  void save_roots(const std::vector<std::string>& roots);
  // Drops every entry equal to `path`; the open project stays open.
  void forget(const std::string& path);
  // Every remembered project that is still a folder, complete and in project-list order, from a
  // computation that started after the call (callers meanwhile share it). Runs file work: call
  // it on a blocking thread.
  [[nodiscard]] std::vector<ProjectInfo> projects();
  // Sets a remembered or open project's pinned and done marks (exclusive) in its project.json
  // and tells the window.
  std::expected<void, std::string> mark(const std::string& path, std::optional<bool> pinned,
                                        std::optional<bool> done);

  // ---- Settings and the MCP server --------------------------------------------------------

  // Applies the change to settings.json (other keys kept), counts it in the process-wide
  // revision and tells the window. A damaged settings file is never overwritten.
  std::expected<settings::Saved, std::string> change_settings(const settings::Change& change);
  void set_mcp(const McpStatus& status);
  [[nodiscard]] McpStatus mcp() const;

  // ---- The window --------------------------------------------------------------------------

  void export_progress(const std::string& path, double fraction);
  void focus();
  void emit_show_path(const ShowPath& show);
  void emit_fs_changed(const FsChanged& changes);
  void emit_projects_changed();
  // Sends one event with its payload as JSON text; a failure is ignored.
  void emit(WindowEvent event, std::string payload);

 private:
  [[nodiscard]] std::filesystem::path reviews_dir() const { return dir_ / "reviews"; }
  // The list operations below run with `roots_mutex_` held.
  std::vector<std::string> roots_locked();
  void write_roots(const std::vector<std::string>& roots) const;
  // Steps of `open` after the project is open and before the window hears of it.
  std::expected<void, std::string> show_and_watch(const OpenProject& opened);
  bool remember_first(const std::string& root);

  std::shared_ptr<ShellPort> shell_;
  std::filesystem::path dir_;
  mutable std::shared_mutex project_mutex_;
  std::optional<OpenProject> project_;
  std::mutex watcher_mutex_;
  std::unique_ptr<FolderWatch> watcher_;
  mutable std::mutex mcp_mutex_;
  McpStatus mcp_;
  std::optional<std::string> release_base_;
  StartWatch start_watch_;
  // One open at a time, so the asset root, the watcher, the open project and the event that
  // announces it always belong to the same folder.
  std::mutex open_mutex_;
  // Held around every read-modify-write of projects.json.
  std::mutex roots_mutex_;
  // What each computation of the project list leaves for the next; they run one at a time.
  std::unique_ptr<project_list::Memo> list_memo_;
  Latest<std::vector<ProjectInfo>> projects_;
};

}  // namespace corvalen
