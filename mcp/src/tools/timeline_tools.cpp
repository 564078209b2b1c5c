// The timeline tools. Every change goes through the project's timeline operations, so the edits
// lock, the undo history and the rules of each operation are the model's; each edit is one undo
// step and one change report, and a batch of scenes is one of each, or nothing at all.

#include <fmt/format.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/batch.hpp"
#include "corvalen/export.hpp"
#include "corvalen/import.hpp"
#include "corvalen/project.hpp"
#include "corvalen/tool_args.hpp"
#include "tools/families.hpp"

namespace corvalen::tools {

namespace {

// The timeline folder that the "timeline" argument names, and the texts at `keys` after it.
template <typename... Keys>
ToolResult<Named<sizeof...(Keys)>> timeline_and(const Project& project,
                                                const json::Object& arguments, Keys... keys) {
  // The name is resolved before any of `keys` is read, so a call with an unknown timeline and no
  // scene_id is refused for the timeline. Without keys the texts array is empty and only the
  // folder counts.
  return folder_and(
      arguments, "timeline",
      [&](const std::string& given) { return project.timeline_folder(given); }, keys...);
}

// One operation applied and saved: one undo step, and the folder reported as changed.
ToolResult<Project::EditedTimeline> edit(Host& host, Project& project, const std::string& folder,
                                         TimelineOp op) {
  auto edited = project.edit_timeline(folder, std::move(op));
  if (!edited) {
    return std::unexpected(std::move(edited.error()));
  }
  // Reached only when the operation succeeded, so a refused edit tells the window nothing. Callers
  // of edit() must not report the folder again.
  report(host, folder);
  return edited;
}

// A whole timeline read, or one changed by an operation, answered by `answer`.
template <typename Make>
Answer edited(Host& host, const OpenProject& open, const std::string& folder, TimelineOp op,
              Make answer) {
  // `answer` gets the timeline as the operation left it, so no tool has to load it again. It runs
  // before this function returns, which is what lets callers pass lambdas that capture their
  // locals by reference.
  auto done = edit(host, *open.project, folder, std::move(op));
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  return answer(done->timeline);
}

// An id that matches no part gives a null "part" and not an error, because part_json answers null
// for it.
json::Value part_answer(const Timeline& timeline, std::string_view part_id) {
  return object({{"part", part_json(timeline, part_id)}});
}

json::Value removed_answer() {
  return object({{"removed", true}});
}

// Carries the timeline as it stands after the edit, so that add_part can chain several options
// without a reload, with the new option's id and the project path of its imported media.
struct AddedOption {
  Timeline timeline;
  std::string option_id;
  std::string path;
};

// Brings one option's media into the part's media folder and adds it to the part.
ToolResult<AddedOption> add_option(Host& host, const OpenProject& open, const std::string& folder,
                                   const std::string& part_id, const json::Object& option,
                                   bool select) {
  Project& project = *open.project;
  // This load serves only the check that the part exists. It comes before the import so that an
  // unknown part id is refused without bringing in a file that would have to be taken back.
  auto timeline = project.load_timeline(folder);
  if (!timeline) {
    return std::unexpected(std::move(timeline.error()));
  }
  if (part_json(*timeline, part_id).is_null()) {
    return refuse(fmt::format("there is no part \"{}\" in this timeline", part_id));
  }
  auto source = text(option, "source");
  if (!source) {
    return std::unexpected(std::move(source.error()));
  }
  // The tracked import also tells through `created` whether the file is new, and the clean-up
  // after a refused edit depends on that.
  auto imported = import::bring_in_tracked(
      project, open.root, *source, Project::part_media_folder(folder, part_id), std::nullopt);
  if (!imported) {
    return std::unexpected(std::move(imported.error()));
  }
  // The path is copied here and not moved, since both the clean-up and the returned AddedOption
  // still need it after the operation has gone.
  TimelineOp::AddOption add{.part_id = part_id,
                            .option = {.path = imported->path,
                                       .label = optional_text(option, "label"),
                                       .prompt = optional_text(option, "prompt"),
                                       .model = optional_text(option, "model")},
                            .select = select};
  auto done = edit(host, project, folder, std::move(add));
  // An edit that succeeds without yielding an option counts as a failure too, because applied.id
  // would then not be an option's id. `!done` has to be tested first: done->applied may be read
  // only when there is a value.
  if (!done || done->applied.kind != Applied::Kind::option) {
    // A refused option keeps no media of its own: the file goes again unless it was there before.
    if (imported->created) {
      batch::take_back(project, open.root, std::span(&imported->path, 1));
    }
    if (!done) {
      return std::unexpected(std::move(done.error()));
    }
    return refuse("the option was not added");
  }
  return AddedOption{std::move(done->timeline), std::move(done->applied.id),
                     std::move(imported->path)};
}

// The batch of add_scene and add_scenes; a failure names the planned scene when the list has
// several.
ToolResult<AddedScenes> add_batch(Host& host, const OpenProject& open, const std::string& folder,
                                  std::span<const ScenePlan> plans, bool positioned) {
  // The batch does not pass through edit(), so this function makes the single report itself, after
  // all the scenes are in.
  auto added = batch::add_scenes(*open.project, open.root, folder, plans);
  if (!added) {
    const BatchError& failure = added.error();
    // add_scene passes false because its caller gave no list for an index to point into. For
    // add_scenes a failure at index 2 reads "scenes[2]: ...; nothing was added", while a failure
    // that carries no index falls through to the plain message.
    if (positioned && failure.index) {
      return refuse(
          fmt::format("scenes[{}]: {}; nothing was added", *failure.index, failure.message()));
    }
    return refuse(fmt::format("{}; nothing was added", failure.message()));
  }
  report(host, folder);
  return std::move(*added);
}

}  // namespace

// Scenes come out in timeline order. Each is looked up again by its id in scene_json, which takes
// the first match, so the summary relies on scene ids being unique within the timeline.
json::Value timeline_summary(std::string_view folder, const Timeline& timeline) {
  json::Array scenes;
  scenes.reserve(timeline.scenes.size());
  for (const Scene& scene : timeline.scenes) {
    scenes.push_back(scene_json(timeline, scene.id));
  }
  return object({{"duration", seconds(export_::total_length(timeline.scenes))},
                 {"id", timeline.id},
                 {"scenes", std::move(scenes)},
                 {"timeline", folder}});
}

json::Value scene_json(const Timeline& timeline, std::string_view scene_id) {
  for (const Scene& scene : timeline.scenes) {
    if (scene.id != scene_id) {
      continue;
    }
    // Starts from a copy of `kept`, so that the fields it holds appear in the answer beside the
    // ones set below.
    json::Object out = scene.kept;
    json::Array parts;
    parts.reserve(scene.parts.size());
    for (const Part& part : scene.parts) {
      parts.push_back(part.serialize());
    }
    out.set("duration", seconds(scene.duration));
    out.set("id", scene.id);
    out.set("parts", std::move(parts));
    // The start is worked out from the whole scene list and this id, not read from the scene, so
    // the list passed must be the complete one.
    out.set("start", seconds(Timeline::start_of(timeline.scenes, scene.id)));
    // An unset text leaves its key out instead of writing null, while a text that is set but empty
    // is still written.
    const auto set_when = [&](std::string key, const std::optional<std::string>& value) {
      if (value) {
        out.set(std::move(key), *value);
      }
    };
    set_when("notes", scene.notes);
    set_when("script", scene.script);
    set_when("title", scene.title);
    return out;
  }
  // An unknown id gives JSON null and no error. Callers put the result straight into their
  // answers, so a missing scene shows there as null.
  return json::Value(nullptr);
}

// A part id arrives without its scene, so every scene is searched until the first match.
// add_option uses the null result as its test for whether a part exists.
json::Value part_json(const Timeline& timeline, std::string_view part_id) {
  for (const Scene& scene : timeline.scenes) {
    for (const Part& part : scene.parts) {
      if (part.id == part_id) {
        json::Value out = part.serialize();
        // The pointer is used without a check, so Part::serialize has to yield an object. The
        // scene's id is added here because the search is what found it.
        out.if_object()->set("sceneId", scene.id);
        return out;
      }
    }
  }
  return json::Value(nullptr);
}

namespace timelines {

Answer create_timeline(Host& host, const OpenProject& open, const json::Object& arguments) {
  Project& project = *open.project;
  // The parent is settled, and any folders it names are made, before the name is read. A blank or
  // absent "folder" stands for the project folder.
  auto parent = parent_folder(project, arguments);
  if (!parent) {
    return std::unexpected(std::move(parent.error()));
  }
  auto name = text(arguments, "name");
  if (!name) {
    return std::unexpected(std::move(name.error()));
  }
  auto created = project.create_timeline(*parent, *name);
  if (!created) {
    return std::unexpected(std::move(created.error()));
  }
  // Reported before the timeline is read back: it has been created by now, and the window should
  // hear of it even when the load below fails.
  report(host, *created);
  auto timeline = project.load_timeline(*created);
  if (!timeline) {
    return std::unexpected(std::move(timeline.error()));
  }
  return timeline_summary(*created, *timeline);
}

Answer list_timelines(Host& /*host*/, const OpenProject& open, const json::Object& /*arguments*/) {
  auto found = open.project->timelines();
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  // A project without timelines answers with an empty array; only a failed listing is an error.
  return object({{"timelines", paths_of(std::move(*found))}});
}

Answer get_timeline(Host& /*host*/, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string& folder = target->folder;
  // Reading changes nothing, so there is no report here.
  auto timeline = open.project->load_timeline(folder);
  if (!timeline) {
    return std::unexpected(std::move(timeline.error()));
  }
  return timeline_summary(folder, *timeline);
}

Answer add_scene(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string& folder = target->folder;
  auto plan = planned_scene(arguments);
  if (!plan) {
    return std::unexpected(std::move(plan.error()));
  }
  // The span views the one plan held in `plan`, which has to stay alive during the call. The plan
  // takes the same route as a list, so a single scene is also added whole or not at all.
  auto added = add_batch(host, open, folder, std::span(&*plan, 1), false);
  if (!added) {
    return std::unexpected(std::move(added.error()));
  }
  // Relies on a successful batch of one plan giving back at least one scene id.
  const std::string& id = added->scene_ids.front();
  return object({{"scene", scene_json(added->timeline, id)}, {"sceneId", id}});
}

Answer add_scenes(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string& folder = target->folder;
  auto plans = planned_scenes(arguments);
  if (!plans) {
    return std::unexpected(std::move(plans.error()));
  }
  auto added = add_batch(host, open, folder, *plans, true);
  if (!added) {
    return std::unexpected(std::move(added.error()));
  }
  // The duration covers the whole timeline, scenes that were there before included, while sceneIds
  // holds just the ids the batch returned.
  return object({{"duration", seconds(export_::total_length(added->timeline.scenes))},
                 {"sceneIds", texts(added->scene_ids)},
                 {"timeline", folder}});
}

Answer update_scene(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments, "scene_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const auto& [folder, ids] = *target;
  // Fields the caller left out stay empty optionals, which keeps "not given" distinct from an
  // empty text. The id is copied, because the answer below still looks the scene up by it.
  TimelineOp::UpdateScene update{.scene_id = ids[0],
                                 .title = optional_text(arguments, "title"),
                                 .script = optional_text(arguments, "script"),
                                 .notes = optional_text(arguments, "notes"),
                                 .duration = number(arguments, "duration")};
  return edited(host, open, folder, std::move(update), [&](const Timeline& timeline) {
    return object({{"scene", scene_json(timeline, ids[0])}});
  });
}

Answer move_scene(Host& host, const OpenProject& open, const json::Object& arguments) {
  // scene_id is not read together with the timeline here, so that "index" is checked first: a call
  // that lacks both is refused for the index.
  auto target = timeline_and(*open.project, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string& folder = target->folder;
  const std::optional<std::uint64_t> place = index(arguments);
  if (!place) {
    // index() gives no reason when it comes back empty, so one message covers both a missing and
    // an unusable value.
    return refuse("\"index\" is required and must be a whole number");
  }
  auto scene_id = text(arguments, "scene_id");
  if (!scene_id) {
    return std::unexpected(std::move(scene_id.error()));
  }
  // Answers with the whole timeline and not one scene, since a move can change the order and start
  // of others.
  return edited(host, open, folder, TimelineOp::MoveScene{.scene_id = *scene_id, .index = *place},
                [&](const Timeline& timeline) { return timeline_summary(folder, timeline); });
}

Answer remove_scene(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments, "scene_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  return edited(host, open, target->folder, TimelineOp::RemoveScene{.scene_id = target->texts[0]},
                [](const Timeline&) { return removed_answer(); });
}

Answer add_part(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string& folder = target->folder;
  // All arguments are read before the first edit, so a malformed options list or a missing name
  // leaves the timeline untouched.
  auto options = tools::options(arguments);
  if (!options) {
    return std::unexpected(std::move(options.error()));
  }
  auto scene_id = text(arguments, "scene_id");
  if (!scene_id) {
    return std::unexpected(std::move(scene_id.error()));
  }
  auto name = part_name(arguments);
  if (!name) {
    return std::unexpected(std::move(name.error()));
  }
  // An absent index is handed on as an empty optional, leaving the placement to the operation.
  TimelineOp::AddPart add{.scene_id = std::move(*scene_id),
                          .name = std::move(*name),
                          .index = index(arguments),
                          .continues = flag(arguments, "continues")};
  auto added = edit(host, *open.project, folder, std::move(add));
  if (!added) {
    return std::unexpected(std::move(added.error()));
  }
  // The kind is checked before applied.id is used, because that id is taken as a part id for every
  // option added below.
  if (added->applied.kind != Applied::Kind::part) {
    return refuse("the part was not added");
  }
  const std::string part_id = added->applied.id;
  // Holds the timeline after the last edit that succeeded; with no options it is the one from
  // AddPart. Three options make four undo steps, one for the part and one for each option, and if
  // the second option fails, two steps remain.
  Timeline latest = std::move(added->timeline);
  // Each option is an edit of its own: a later failure keeps the part and the earlier options.
  for (const json::Object& option : *options) {
    // Passes false for `select`, so adding options along with a part never asks for one of them to
    // be selected.
    auto with_option = add_option(host, open, folder, part_id, option, false);
    if (!with_option) {
      return std::unexpected(std::move(with_option.error()));
    }
    latest = std::move(with_option->timeline);
  }
  return object({{"part", part_json(latest, part_id)}, {"partId", part_id}});
}

Answer update_part(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments, "part_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const auto& [folder, ids] = *target;
  const std::string& part_id = ids[0];
  // Three cases have to stay apart: true, false and not given. flag() returns a plain bool and
  // cannot tell the last two apart, so the value is looked up directly. A value that is not a
  // boolean, such as the text "yes", counts as not given.
  const json::Value* continues = arguments.find("continues");
  TimelineOp::UpdatePart update{.part_id = part_id,
                                .name = optional_text(arguments, "name"),
                                .trim_start = number(arguments, "trim_start"),
                                .continues = continues != nullptr && continues->if_bool() != nullptr
                                                 ? std::optional<bool>(*continues->if_bool())
                                                 : std::nullopt};
  // This edit runs even when "index" is the only change asked for.
  auto updated = edit(host, *open.project, folder, std::move(update));
  if (!updated) {
    return std::unexpected(std::move(updated.error()));
  }
  // The move is a second operation, so a call with an index makes two undo steps and two reports.
  // If the move is refused, the field changes stay. The answer has to come from moved->timeline,
  // as updated->timeline still shows the old place.
  if (const std::optional<std::uint64_t> place = index(arguments)) {
    auto moved = edit(host, *open.project, folder,
                      TimelineOp::MovePart{.part_id = part_id, .index = *place});
    if (!moved) {
      return std::unexpected(std::move(moved.error()));
    }
    return part_answer(moved->timeline, part_id);
  }
  return part_answer(updated->timeline, part_id);
}

Answer remove_part(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments, "part_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  return edited(host, open, target->folder, TimelineOp::RemovePart{.part_id = target->texts[0]},
                [](const Timeline&) { return removed_answer(); });
}

Answer add_media_option(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments, "part_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const auto& [folder, ids] = *target;
  const bool select = flag(arguments, "select");
  // The tool's own arguments serve as the option object: source, label, prompt and model sit at
  // the top level here, where add_part has them in each entry of its list.
  auto added = add_option(host, open, folder, ids[0], arguments, select);
  if (!added) {
    return std::unexpected(std::move(added.error()));
  }
  // "path" is where the imported media lies in the project, not the source the caller gave.
  return object({{"optionId", added->option_id},
                 {"part", part_json(added->timeline, ids[0])},
                 {"path", added->path}});
}

namespace {

// select_media_option and remove_media_option: one operation on a part's option.
template <typename Op>
Answer option_edit(Host& host, const OpenProject& open, const json::Object& arguments) {
  // The order of the keys fixes the order of the texts: ids[0] is the part and ids[1] the option.
  // `Op` has to be an aggregate with part_id and option_id, in that order, for the initializer
  // below to compile.
  auto target = timeline_and(*open.project, arguments, "part_id", "option_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const auto& [folder, ids] = *target;
  return edited(host, open, folder, Op{.part_id = ids[0], .option_id = ids[1]},
                [&](const Timeline& timeline) { return part_answer(timeline, ids[0]); });
}

}  // namespace

Answer select_media_option(Host& host, const OpenProject& open, const json::Object& arguments) {
  return option_edit<TimelineOp::SelectOption>(host, open, arguments);
}

Answer remove_media_option(Host& host, const OpenProject& open, const json::Object& arguments) {
  return option_edit<TimelineOp::RemoveOption>(host, open, arguments);
}

namespace {

// undo_timeline and redo_timeline.
Answer step(Host& host, const OpenProject& open, const json::Object& arguments, bool undo) {
  auto target = timeline_and(*open.project, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string& folder = target->folder;
  // Undo and redo walk the history instead of applying a TimelineOp, so they bypass edit() and
  // report for themselves. An error, by contrast, returns before any report.
  auto timeline = open.project->step_timeline(folder, undo);
  if (!timeline) {
    return std::unexpected(std::move(timeline.error()));
  }
  report(host, folder);
  return timeline_summary(folder, *timeline);
}

}  // namespace

Answer undo_timeline(Host& host, const OpenProject& open, const json::Object& arguments) {
  return step(host, open, arguments, true);
}

Answer redo_timeline(Host& host, const OpenProject& open, const json::Object& arguments) {
  return step(host, open, arguments, false);
}

Answer export_timeline(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = timeline_and(*open.project, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string& folder = target->folder;
  // Progress is passed on under the timeline's folder, which tells the host which export a
  // fraction belongs to.
  auto exported = export_::export_timeline(
      open, folder, [&](double fraction) { host.export_progress(folder, fraction); });
  if (!exported) {
    return std::unexpected(ToolError(exported.error()));
  }
  // The changed path is the exported file, not the timeline. report() takes its own copy, so it
  // has to come before the next line moves the path into the answer.
  report(host, *exported);
  return object({{"path", std::move(*exported)}});
}

}  // namespace timelines

}  // namespace corvalen::tools
