#pragma once

// Scene batches: many planned scenes, with the media of all their options, added to a timeline as
// one change, saved once and undone in one step. The media are brought into the project first,
// without any lock, since copies and downloads take time; the timeline then changes under the
// edits lock. A batch that fails adds nothing and takes back every file and folder it made.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/errors.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {

class Project;

// What to put into one new part of a planned scene.
struct PartPlan {
  struct Option {
    // Where the media comes from, in any form that `import::bring_in_tracked` takes.
    std::string source{};
    // Label, prompt and model as planned; the path is replaced by the imported file's.
    NewOption option{};

    friend bool operator==(const Option&, const Option&) = default;
  };

  std::optional<double> trim_start{};
  std::vector<Option> options{};

  friend bool operator==(const PartPlan&, const PartPlan&) = default;
};

// One scene to add. Part plans match the scene's new parts by position; those without a
// counterpart on either side get no media.
struct ScenePlan {
  std::vector<PartPlan> parts{};
  TimelineOp::AddScene add_scene{};

  friend bool operator==(const ScenePlan&, const ScenePlan&) = default;
};

// What laying out one planned scene gave: its id and its parts' ids in the scene's order.
struct Laid {
  std::string scene_id{};
  std::vector<std::string> part_ids{};

  friend bool operator==(const Laid&, const Laid&) = default;
};

// Why a batch added nothing: the planned scene concerned (from 0, in plan order), absent when the
// failure concerns the batch as a whole, and the project model's error.
struct BatchError {
  std::optional<std::size_t> index{};
  ProjectError error;

  // The error's own message; callers add where it happened.
  [[nodiscard]] std::string message() const { return error.message(); }

  friend bool operator==(const BatchError&, const BatchError&) = default;
};

// The timeline after the batch and the new scenes' ids in plan order.
struct AddedScenes {
  Timeline timeline;
  std::vector<std::string> scene_ids{};
};

namespace batch {

// The project path of the media for planned scene `scene`, part plan `part` and option `option`;
// nothing skips the option.
using Resolver = std::function<ProjectResult<std::optional<std::string>>(
    std::size_t scene, std::size_t part, std::size_t option)>;

// Adds the planned scenes to `timeline` in order, each with the options the resolver gives (the
// first option of a part becomes its selected one) and its parts' trim starts. A failure names
// the plan, and may leave `timeline` partly changed: callers lay out on a copy.
std::expected<std::vector<Laid>, BatchError> lay_out(Timeline& timeline,
                                                     std::span<const ScenePlan> plans,
                                                     const Resolver& resolve);

// Adds the planned scenes to the timeline in `folder` (as `Project::timeline_folder` gives it) of
// the project whose folder on disk is `root`, importing every option's media into the part media
// folders first. The timeline file is written once and gains at most one undo step; changes made
// to the timeline meanwhile survive, unless they move the ids that the new scenes and parts get.
std::expected<AddedScenes, BatchError> add_scenes(Project& project,
                                                  const std::filesystem::path& root,
                                                  std::string_view folder,
                                                  std::span<const ScenePlan> plans);

// Deletes the files a failed batch created and, with each, its folder when that is left empty.
// Errors are ignored.
void take_back(Project& project, const std::filesystem::path& root,
               std::span<const std::string> paths);

}  // namespace batch

}  // namespace corvalen
