// The recording tools. Agents write and arrange the script and keep takes; every change is a
// recording operation applied under the project's recordings lock, and the lines of one call are
// saved together or not at all.

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/project.hpp"
#include "corvalen/text.hpp"
#include "corvalen/tool_args.hpp"
#include "tools/families.hpp"

namespace corvalen::tools::recording {

namespace {

// Gives null for a missing value instead of dropping the key, so a line's answer has "title" and
// "direction" even when neither is set.
json::Value optional(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// A take's path is stored relative to its recording's folder. With root /p, folder rec/intro and
// take path a.wav, "path" is rec/intro/a.wav and "absolutePath" is /p/rec/intro/a.wav.
// "scriptChanged" compares the take's own text with the line's present text: a take with "Hello"
// under a line that now reads "Hello there" gives true, and changing the line back gives false.
json::Value take_json(const std::filesystem::path& root, std::string_view folder, const Line& line,
                      const Take& take) {
  std::string path = paths::join(folder, take.path);
  // Worked out while path still holds its text, because the object below moves it away.
  const std::string absolute = text::lossy_utf8((root / path).native());
  return object({{"absolutePath", absolute},
                 {"duration", seconds(take.duration)},
                 {"id", take.id},
                 {"kept", take.kept},
                 {"path", std::move(path)},
                 {"recordedAt", take.recorded_at},
                 {"scriptChanged", take.text != line.text},
                 {"text", take.text}});
}

// Passes over the takes once, filling both lists in the takes' own order. "kept" repeats the ids
// of the kept takes, so a reader need not search "takes" for them; it is an empty list when none
// is kept.
json::Value line_json(const std::filesystem::path& root, std::string_view folder,
                      const Line& line) {
  json::Array kept;
  json::Array takes;
  takes.reserve(line.takes.size());
  for (const Take& take : line.takes) {
    if (take.kept) {
      kept.emplace_back(take.id);
    }
    takes.push_back(take_json(root, folder, line, take));
  }
  return object({{"direction", optional(line.direction)},
                 {"id", line.id},
                 {"kept", std::move(kept)},
                 {"takes", std::move(takes)},
                 {"text", line.text},
                 {"title", optional(line.title)}});
}

// The recording folder that the "recording" argument names, and the texts at `keys` after it.
template <typename... Keys>
ToolResult<Named<sizeof...(Keys)>> recording_and(const Project& project,
                                                 const json::Object& arguments, Keys... keys) {
  // The further texts come back in the order of keys, which is why callers that pass one key read
  // texts[0]. With no keys, as in get_recording, only the folder matters.
  return folder_and(
      arguments, "recording",
      [&](const std::string& given) { return project.recording_path(given); }, keys...);
}

// Applies the operations in order, collecting the ids of the lines they create; the first
// refusal ends the change, which then saves nothing.
ProjectResult<std::vector<std::string>> apply_all(Recording& recording,
                                                  const std::vector<RecordingOp>& ops) {
  // Runs inside edit_recording_with, on the recording that call hands over. The ids therefore
  // stand in the order of the operations, and the caller finds them in the result's value.
  std::vector<std::string> created;
  for (const RecordingOp& op : ops) {
    auto applied = recording.apply(op);
    if (!applied) {
      return std::unexpected(ProjectError(std::move(applied.error())));
    }
    // Other kinds of result create no line, so their ids are left out of the list.
    if (applied->kind == RecordingApplied::Kind::line) {
      created.push_back(std::move(applied->id));
    }
  }
  return created;
}

// One operation on the recording that the arguments name, answered with its summary.
Answer edited(Host& host, const OpenProject& open, const std::string& folder, RecordingOp op) {
  // The shared end of update_line, move_line, remove_line and keep_take. The host hears of the
  // folder only after the edit has succeeded, and the summary is built from the recording that the
  // edit returned, so it needs no second load.
  auto done = open.project->edit_recording(folder, std::move(op));
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  report(host, folder);
  return recording_summary(open.root, folder, done->recording);
}

}  // namespace

json::Value recording_summary(const std::filesystem::path& root, std::string_view folder,
                              const Recording& recording) {
  json::Array lines;
  lines.reserve(recording.lines.size());
  // Counts lines, not takes: three lines with 2, 0 and 1 kept takes give 2. A line without takes
  // adds nothing, since any_of is false on an empty range.
  std::uint64_t kept = 0;
  for (const Line& line : recording.lines) {
    lines.push_back(line_json(root, folder, line));
    if (std::any_of(line.takes.begin(), line.takes.end(),
                    [](const Take& take) { return take.kept; })) {
      ++kept;
    }
  }
  return object({{"id", recording.id},
                 {"lines", std::move(lines)},
                 {"linesKept", kept},
                 {"recording", folder}});
}

Answer create_recording(Host& host, const OpenProject& open, const json::Object& arguments) {
  Project& project = *open.project;
  auto name = text(arguments, "name");
  if (!name) {
    return std::unexpected(std::move(name.error()));
  }
  // Stays empty when no "lines" are given; the edit below then applies no operations but still
  // returns the recording that the summary needs.
  std::vector<RecordingOp> lines;
  if (arguments.contains("lines")) {
    // Planned before anything is created, so badly formed lines are refused without leaving a new
    // recording behind. A new recording has no lines to place these among, so no index is passed.
    auto planned = planned_lines(arguments, std::nullopt);
    if (!planned) {
      return std::unexpected(std::move(planned.error()));
    }
    lines = std::move(*planned);
  }
  auto parent = parent_folder(project, arguments);
  if (!parent) {
    return std::unexpected(std::move(parent.error()));
  }
  auto created = project.create_recording(*parent, *name);
  if (!created) {
    return std::unexpected(std::move(created.error()));
  }
  // The lambda borrows lines by reference, which must outlive this call. One edit covers them all
  // instead of one edit per line.
  auto filled = project.edit_recording_with(
      *created, [&](Recording& recording) { return apply_all(recording, lines); });
  if (!filled) {
    return std::unexpected(std::move(filled.error()));
  }
  report(host, *created);
  return recording_summary(open.root, *created, filled->recording);
}

Answer list_recordings(Host& /*host*/, const OpenProject& open, const json::Object& /*arguments*/) {
  auto found = open.project->recordings();
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  return object({{"recordings", paths_of(std::move(*found))}});
}

// Only loads and answers, so there is no report to the host.
Answer get_recording(Host& /*host*/, const OpenProject& open, const json::Object& arguments) {
  auto target = recording_and(*open.project, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string& folder = target->folder;
  auto recording = open.project->load_recording(folder);
  if (!recording) {
    return std::unexpected(std::move(recording.error()));
  }
  return recording_summary(open.root, folder, *recording);
}

Answer add_lines(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = recording_and(*open.project, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string& folder = target->folder;
  // An absent index is allowed here and goes on to planned_lines as an empty optional, whereas
  // move_line insists on one.
  auto lines = planned_lines(arguments, index(arguments));
  if (!lines) {
    return std::unexpected(std::move(lines.error()));
  }
  auto added = open.project->edit_recording_with(
      folder, [&](Recording& recording) { return apply_all(recording, *lines); });
  if (!added) {
    return std::unexpected(std::move(added.error()));
  }
  report(host, folder);
  // "lineIds" holds only the new lines, while "lines" is the size of the whole recording after the
  // edit: adding 2 lines to 5 gives two ids and the number 7.
  return object({{"lineIds", texts(added->value)},
                 {"lines", static_cast<std::uint64_t>(added->recording.lines.size())},
                 {"recording", folder}});
}

Answer update_line(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = recording_and(*open.project, arguments, "line_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  // Each of title, text and direction is passed on as an optional, so the operation can tell a
  // field that was not given from one that was.
  return edited(host, open, target->folder,
                RecordingOp::UpdateLine{.line_id = target->texts[0],
                                        .title = optional_text(arguments, "title"),
                                        .text = optional_text(arguments, "text"),
                                        .direction = optional_text(arguments, "direction")});
}

Answer move_line(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = recording_and(*open.project, arguments, "line_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  // Read after the recording and the line id, so problems with those are answered first. Without a
  // place there is nothing to move to, so an empty optional is refused instead of defaulted.
  const std::optional<std::uint64_t> place = index(arguments);
  if (!place) {
    return refuse("\"index\" is required");
  }
  return edited(host, open, target->folder,
                RecordingOp::MoveLine{.line_id = target->texts[0], .index = *place});
}

Answer remove_line(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = recording_and(*open.project, arguments, "line_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  return edited(host, open, target->folder, RecordingOp::RemoveLine{.line_id = target->texts[0]});
}

Answer keep_take(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto target = recording_and(*open.project, arguments, "take_id");
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  // Only the JSON value false stops keeping the take.
  const json::Value* kept = arguments.find("kept");
  // Tested from left to right, so the last part is reached only with a boolean in hand. A missing
  // key, null and the text "false" all keep the take.
  const bool keep = kept == nullptr || kept->if_bool() == nullptr || *kept->if_bool();
  return edited(host, open, target->folder,
                RecordingOp::KeepTake{.take_id = target->texts[0], .kept = keep});
}

}  // namespace corvalen::tools::recording
