// Pinning a project or marking it done, in its own project.json.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "corvalen/app_host.hpp"
#include "corvalen/manifest.hpp"

namespace corvalen {

namespace {

// The flags after a mark: pinning clears done, marking done clears pinning, and a manifest that
// says both counts as done.
ProjectResult<std::pair<bool, bool>> marked(const page::Manifest& manifest,
                                            std::optional<bool> pinned, std::optional<bool> done) {
  if (pinned == true && done == true) {
    return std::unexpected(ProjectError(ProjectError::PinnedAndDone{}));
  }
  const bool new_pinned = pinned ? *pinned : done != true && manifest.pinned && !manifest.done;
  const bool new_done = done ? *done : pinned != true && manifest.done;
  return std::pair{new_pinned, new_done};
}

ProjectResult<void> write_marks(Project& project, std::optional<bool> pinned,
                                std::optional<bool> done) {
  // A manifest that does not read is refused and left for its writer to fix.
  auto stored = project.stored_manifest();
  if (!stored) {
    return std::unexpected(std::move(stored.error()));
  }
  page::Manifest manifest = std::move(*stored);
  auto flags = marked(manifest, pinned, done);
  if (!flags) {
    return std::unexpected(std::move(flags.error()));
  }
  std::tie(manifest.pinned, manifest.done) = *flags;
  if (auto made = project.create_folders("corvalen"); !made) {
    return std::unexpected(std::move(made.error()));
  }
  if (auto written = project.write_text(page::manifest_path(), manifest.to_json()); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> AppHost::mark(const std::string& path, std::optional<bool> pinned,
                                               std::optional<bool> done) {
  std::optional<OpenProject> project = current();
  if (!project || project->info().root != path) {
    const std::vector<std::string> listed = roots();
    if (std::find(listed.begin(), listed.end(), path) == listed.end()) {
      return std::unexpected(fmt::format("{} is not in the project list", path));
    }
    auto opened = open_elsewhere(path);
    if (!opened) {
      return std::unexpected(fmt::format("cannot open {}: {}", path, opened.error().message));
    }
    project = std::move(*opened);
  }
  if (auto written = write_marks(*project->project, pinned, done); !written) {
    return std::unexpected(written.error().message());
  }
  emit_projects_changed();
  return {};
}

}  // namespace corvalen
