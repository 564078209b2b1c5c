#include "corvalen/batch.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "corvalen/import.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/project.hpp"
#include "empty_folder.hpp"

namespace corvalen::batch {

namespace {

namespace fs = std::filesystem;

// Project paths of the imported media, by planned scene, part plan and option.
using ImportedPaths = std::vector<std::vector<std::vector<std::string>>>;

std::unexpected<BatchError> fail_at(std::size_t index, ProjectError error) {
  return std::unexpected(BatchError{index, std::move(error)});
}

std::unexpected<BatchError> fail_whole(ProjectError error) {
  return std::unexpected(BatchError{std::nullopt, std::move(error)});
}

ProjectResult<Applied> apply(Timeline& timeline, TimelineOp op) {
  auto applied = timeline.apply_inner(std::move(op));
  if (!applied) {
    return std::unexpected(ProjectError(std::move(applied.error())));
  }
  timeline.normalize();
  return applied;
}

std::vector<std::string> part_ids_of(const Timeline& timeline, std::string_view scene_id) {
  std::vector<std::string> ids;
  const auto scene = std::find_if(timeline.scenes.begin(), timeline.scenes.end(),
                                  [&](const Scene& s) { return s.id == scene_id; });
  if (scene != timeline.scenes.end()) {
    for (const Part& part : scene->parts) {
      ids.push_back(part.id);
    }
  }
  return ids;
}

// The part plans of a planned scene that have a new part to go to.
std::size_t matched_parts(const ScenePlan& plan, const Laid& laid) {
  return std::min(plan.parts.size(), laid.part_ids.size());
}

// Takes back what a failed batch made: the files it created, then the folders that were not
// there before its imports, innermost first, where they are left empty.
void give_back(Project& project, const fs::path& root, const std::vector<std::string>& created,
               const std::vector<std::string>& made_folders) {
  take_back(project, root, created);
  for (auto folder = made_folders.rbegin(); folder != made_folders.rend(); ++folder) {
    remove_if_empty(root, *folder);
  }
}

// Replaces the planned sources by project files: each option's media goes into the media folder
// of the part that the dry lay-out said it will belong to. Records every file created and every
// folder that was missing before, so that a failure can take them back.
std::expected<ImportedPaths, BatchError> import_media(Project& project, const fs::path& root,
                                                      std::string_view folder,
                                                      std::span<const ScenePlan> plans,
                                                      const std::vector<Laid>& laid,
                                                      std::vector<std::string>& created,
                                                      std::vector<std::string>& made_folders) {
  const auto note_if_missing = [&](const std::string& path) {
    if (!project.store().kind(path)) {
      made_folders.push_back(path);
    }
  };
  note_if_missing(paths::join(folder, "media"));
  ImportedPaths imported(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::size_t parts = matched_parts(plans[i], laid[i]);
    imported[i].resize(parts);
    for (std::size_t j = 0; j < parts; ++j) {
      const std::string destination = Project::part_media_folder(folder, laid[i].part_ids[j]);
      note_if_missing(destination);
      for (const PartPlan::Option& option : plans[i].parts[j].options) {
        auto got =
            import::bring_in_tracked(project, root, option.source, destination, std::nullopt);
        if (!got) {
          return fail_at(i, std::move(got.error()));
        }
        if (got->created) {
          created.push_back(got->path);
        }
        imported[i][j].push_back(std::move(got->path));
      }
    }
  }
  return imported;
}

// Keeps the state before a change for undo, as every timeline edit does.
void record_undo(History& history, Timeline before) {
  history.undo.push_back(std::move(before));
  if (history.undo.size() > Project::max_undo) {
    history.undo.erase(history.undo.begin(),
                       history.undo.begin() +
                           static_cast<std::ptrdiff_t>(history.undo.size() - Project::max_undo));
  }
  history.redo.clear();
}

// Lays the batch out on the timeline as it is now and saves it, all under the edits lock, so that
// no other edit comes between the check of the new ids, the save and the undo step.
std::expected<AddedScenes, BatchError> lay_out_and_save(Project& project, std::string_view folder,
                                                        std::span<const ScenePlan> plans,
                                                        const std::vector<Laid>& planned,
                                                        const ImportedPaths& imported) {
  const Project::EditsGuard edits = project.lock_edits();
  auto found = project.timeline_folder(folder);
  if (!found) {
    return fail_whole(std::move(found.error()));
  }
  auto current = project.load_timeline(*found);
  if (!current) {
    return fail_whole(std::move(current.error()));
  }
  Timeline timeline = *current;
  auto laid =
      lay_out(timeline, plans,
              [&](std::size_t i, std::size_t j,
                  std::size_t k) -> ProjectResult<std::optional<std::string>> {
                if (i < imported.size() && j < imported[i].size() && k < imported[i][j].size()) {
                  return imported[i][j][k];
                }
                return std::nullopt;
              });
  if (!laid) {
    return std::unexpected(std::move(laid.error()));
  }
  // The media already lie in folders named by the ids the dry lay-out gave.
  if (*laid != planned) {
    return fail_whole(
        ProjectError::Io{"the timeline changed while the batch was being prepared; try again"});
  }
  if (auto saved = Project::save_timeline(project.store(), *found, timeline); !saved) {
    return fail_whole(std::move(saved.error()));
  }
  if (timeline != *current) {
    record_undo(edits.histories()[*found], std::move(*current));
  }
  std::vector<std::string> scene_ids;
  scene_ids.reserve(laid->size());
  for (Laid& scene : *laid) {
    scene_ids.push_back(std::move(scene.scene_id));
  }
  return AddedScenes{std::move(timeline), std::move(scene_ids)};
}

}  // namespace

std::expected<std::vector<Laid>, BatchError> lay_out(Timeline& timeline,
                                                     std::span<const ScenePlan> plans,
                                                     const Resolver& resolve) {
  std::vector<Laid> laid;
  laid.reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const ScenePlan& plan = plans[i];
    auto added = apply(timeline, TimelineOp(plan.add_scene));
    if (!added) {
      return fail_at(i, std::move(added.error()));
    }
    Laid scene{added->id, part_ids_of(timeline, added->id)};
    for (std::size_t j = 0; j < matched_parts(plan, scene); ++j) {
      const PartPlan& part = plan.parts[j];
      const std::string& part_id = scene.part_ids[j];
      for (std::size_t k = 0; k < part.options.size(); ++k) {
        auto path = resolve ? resolve(i, j, k) : std::optional<std::string>();
        if (!path) {
          return fail_at(i, std::move(path.error()));
        }
        if (!*path) {
          continue;
        }
        NewOption option = part.options[k].option;
        option.path = std::move(**path);
        auto placed = apply(timeline, TimelineOp::AddOption{
                                          .part_id = part_id,
                                          .option = std::move(option),
                                          .select = false,
                                      });
        if (!placed) {
          return fail_at(i, std::move(placed.error()));
        }
      }
      if (part.trim_start) {
        auto trimmed = apply(timeline, TimelineOp::UpdatePart{
                                           .part_id = part_id,
                                           .name = std::nullopt,
                                           .trim_start = part.trim_start,
                                           .continues = std::nullopt,
                                       });
        if (!trimmed) {
          return fail_at(i, std::move(trimmed.error()));
        }
      }
    }
    laid.push_back(std::move(scene));
  }
  return laid;
}

std::expected<AddedScenes, BatchError> add_scenes(Project& project, const fs::path& root,
                                                  std::string_view folder,
                                                  std::span<const ScenePlan> plans) {
  auto timeline_folder = project.timeline_folder(folder);
  if (!timeline_folder) {
    return fail_whole(std::move(timeline_folder.error()));
  }
  auto loaded = project.load_timeline(*timeline_folder);
  if (!loaded) {
    return fail_whole(std::move(loaded.error()));
  }
  // Checks every plan against the timeline before any file is made, and learns the ids the new
  // parts will have, which name the folders their media go to.
  auto planned = lay_out(
      *loaded, plans,
      [](std::size_t, std::size_t, std::size_t) -> ProjectResult<std::optional<std::string>> {
        return std::nullopt;
      });
  if (!planned) {
    return std::unexpected(std::move(planned.error()));
  }

  std::vector<std::string> created;
  std::vector<std::string> made_folders;
  auto imported =
      import_media(project, root, *timeline_folder, plans, *planned, created, made_folders);
  if (!imported) {
    give_back(project, root, created, made_folders);
    return std::unexpected(std::move(imported.error()));
  }
  auto added = lay_out_and_save(project, *timeline_folder, plans, *planned, *imported);
  if (!added) {
    give_back(project, root, created, made_folders);
  }
  return added;
}

void take_back(Project& project, const fs::path& root, std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    (void)project.store().remove(path);
    // Only when empty, and in one step: another batch may be putting its media there.
    remove_if_empty(root, paths::parent(path));
  }
}

}  // namespace corvalen::batch
