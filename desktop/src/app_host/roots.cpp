// The remembered project roots: projects.json, and the one-time move from recent.json.

#include <algorithm>
#include <utility>

#include "corvalen/app_host.hpp"
#include "corvalen/config.hpp"
#include "corvalen/files.hpp"
#include "corvalen/json.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

namespace {

// The list in a file: a JSON array of texts, else nothing, whatever went wrong.
std::optional<std::vector<std::string>> read_list(const std::filesystem::path& file) {
  auto bytes = files::read(file);
  if (!bytes || !*bytes || !text::is_utf8(**bytes)) {
    return std::nullopt;
  }
  auto value = json::parse(**bytes);
  if (!value) {
    return std::nullopt;
  }
  auto list = json::read_list<std::string>(*value, json::read_string);
  if (!list) {
    return std::nullopt;
  }
  return std::move(*list);
}

}  // namespace

std::vector<std::string> AppHost::roots() {
  const std::lock_guard lock(roots_mutex_);
  return roots_locked();
}

void AppHost::save_roots(const std::vector<std::string>& roots) {
  const std::lock_guard lock(roots_mutex_);
  write_roots(roots);
}

void AppHost::forget(const std::string& path) {
  const std::lock_guard lock(roots_mutex_);
  std::vector<std::string> roots = roots_locked();
  std::erase(roots, path);
  write_roots(roots);
}

std::vector<std::string> AppHost::roots_locked() {
  if (auto list = read_list(dir_ / "projects.json")) {
    return std::move(*list);
  }
  std::vector<std::string> roots =
      read_list(dir_ / "recent.json").value_or(std::vector<std::string>{});
  // Projects that come over from the old list start with no change marks.
  for (const std::string& root : roots) {
    if (auto opened = open_elsewhere(root)) {
      (void)opened->project->see_all();
    }
  }
  write_roots(roots);
  return roots;
}

void AppHost::write_roots(const std::vector<std::string>& roots) const {
  json::Array list(roots.begin(), roots.end());
  // Atomically and owner-only from the start: a torn or half-private list would be "migrated"
  // away on the next read.
  (void)config::write_private_atomically(dir_ / "projects.json",
                                         json::to_pretty_string(json::Value(std::move(list))));
}

}  // namespace corvalen
