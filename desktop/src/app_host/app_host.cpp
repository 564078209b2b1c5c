/*
 * Holds the application's state, each part behind its own mutex: the open project, its folder
 * watch, the remembered roots and the MCP status. Opening a project drives most of it: the shell
 * is pointed at the project's folder, a watch is started, the project becomes current and moves to
 * the front of the list, and then the window is told. Readers get copies taken under a lock.
 * Events leave through one emit that drops failures.
 */
#include "corvalen/app_host.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "corvalen/config.hpp"
#include "corvalen/json.hpp"
#include "corvalen/project_list.hpp"

namespace corvalen {

AppHost::AppHost(Setup setup)
    : shell_(std::move(setup.shell)),
      dir_(std::move(setup.dir)),
      release_base_(std::move(setup.release_base)),
      start_watch_(std::move(setup.start_watch)),
      list_memo_(std::make_unique<project_list::Memo>()),
      projects_([this] {
        return project_list::compute(roots(), current(), dir_, project_list::now_ms(), *list_memo_);
      }) {}

AppHost::~AppHost() = default;

std::optional<OpenProject> AppHost::current() const {
  const std::shared_lock lock(project_mutex_);
  return project_;
}

std::expected<OpenProject, std::string> AppHost::require() const {
  if (auto open = current()) {
    return std::move(*open);
  }
  return std::unexpected(std::string("no project is open"));
}

// Answers a project without making it current. When `path` equals the open root exactly, it is a
// copy of the open project and nothing is opened a second time.
IoResult<OpenProject> AppHost::open_elsewhere(const std::string& path) const {
  if (auto open = current(); open && open->info().root == path) {
    return std::move(*open);
  }
  // The baseline folders sit in the configuration folder, which must be private when made.
  (void)config::create_private_dirs(dir_);
  return OpenProject::open_keeping_reviews(path, reviews_dir());
}

std::expected<OpenProject, std::string> AppHost::open(const std::string& path) {
  (void)config::create_private_dirs(dir_);
  auto opened = OpenProject::open_keeping_reviews(path, reviews_dir());
  if (!opened) {
    return std::unexpected(fmt::format("cannot open {}: {}", path, opened.error().message));
  }
  // Held until the event is sent, so that when two calls overlap the served folder, the watch, the
  // current project and the head of the list end up naming the same project. A failure up to
  // show_and_watch leaves the earlier project current.
  const std::lock_guard opening(open_mutex_);
  if (auto shown = show_and_watch(*opened); !shown) {
    return std::unexpected(std::move(shown.error()));
  }
  {
    // Released before remember_first, which can reach current() through roots_locked and
    // open_elsewhere; still holding this mutex, the thread would lock it twice.
    const std::unique_lock lock(project_mutex_);
    project_ = *opened;
  }
  const ProjectInfo info = opened->info();
  if (!remember_first(info.root)) {
    // New to the list: nothing it shows now counts as a change.
    (void)opened->project->see_all();
  }
  emit(WindowEvent::project_opened, info.serialize());
  return std::move(*opened);
}

std::expected<void, std::string> AppHost::show_and_watch(const OpenProject& opened) {
  // Only the open project's files are served to the window, never those of earlier ones.
  if (auto allowed = shell_->set_asset_root(opened.root); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // Stays null when there is no watch to start, and still replaces the old one, so the earlier
  // folder is no longer watched.
  std::unique_ptr<FolderWatch> watch;
  if (start_watch_) {
    watch = start_watch_(opened.root, shell_);
  }
  const std::lock_guard lock(watcher_mutex_);
  watcher_ = std::move(watch);  // the old watcher stops as it goes
  return {};
}

// Puts the root first in the list and answers whether it was listed before.
bool AppHost::remember_first(const std::string& root) {
  const std::lock_guard lock(roots_mutex_);
  std::vector<std::string> roots = roots_locked();
  // Looked up before the erase, which would hide the answer. With A, B, C listed, opening C writes
  // C, A, B and answers true; a new D writes D, A, B, C and answers false.
  const bool listed = std::find(roots.begin(), roots.end(), root) != roots.end();
  std::erase(roots, root);
  roots.insert(roots.begin(), root);
  if (roots.size() > max_roots) {
    roots.resize(max_roots);
  }
  write_roots(roots);
  return listed;
}

void AppHost::set_mcp(const McpStatus& status) {
  {
    const std::lock_guard lock(mcp_mutex_);
    mcp_ = status;
  }
  // Sent after the status is stored, so a page that asks again on this event reads this status or
  // a later one.
  emit(WindowEvent::mcp_status, status.serialize());
}

McpStatus AppHost::mcp() const {
  const std::lock_guard lock(mcp_mutex_);
  return mcp_;
}

void AppHost::export_progress(const std::string& path, double fraction) {
  std::string payload = "{";
  json::append_quoted(payload, "path");
  payload += ':';
  json::append_quoted(payload, path);
  payload += ',';
  json::append_quoted(payload, "fraction");
  payload += ':';
  payload += json::format_f64(fraction);
  payload += '}';
  emit(WindowEvent::export_progress, std::move(payload));
}

void AppHost::focus() {
  shell_->focus();
}

void AppHost::emit_show_path(const ShowPath& show) {
  emit(WindowEvent::show_path, show.serialize());
}

void AppHost::emit_fs_changed(const FsChanged& changes) {
  emit(WindowEvent::fs_changed, changes.serialize());
}

void AppHost::emit_projects_changed() {
  emit(WindowEvent::projects_changed, "null");
}

void AppHost::emit(WindowEvent event, std::string payload) {
  // No operation fails because the window did not hear of it.
  (void)shell_->emit(window_event::name(event), std::move(payload));
}

}  // namespace corvalen
