// The file tools and show_in_app. Every rule about paths, names, the archive and reviews is the
// project's own; these bodies read the arguments, call one project operation and say what
// changed.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "corvalen/agent_changes.hpp"
#include "corvalen/import.hpp"
#include "corvalen/project.hpp"
#include "corvalen/tool_args.hpp"
#include "tools/families.hpp"

namespace corvalen::tools::files {

namespace {

// "depth": 0 lists one level, more than 10 lists ten; anything but a whole number lists two.
std::uint64_t depth(const json::Object& arguments) {
  // A missing depth and one of the wrong type both end as a null n, so the text "3" lists two
  // levels just as no depth does.
  const json::Value* value = arguments.find("depth");
  const std::uint64_t* n = value != nullptr ? value->if_u64() : nullptr;
  if (n == nullptr) {
    return 2;
  }
  // The template argument is spelled out because the literals 1 and 10 are ints, and clamp needs
  // one type for its three arguments. 3 stays 3, while 50 becomes 10.
  return std::clamp<std::uint64_t>(*n, 1, 10);
}

// Built in place: listings can hold thousands of entries.
json::Value entries(const std::vector<Entry>& found) {
  json::Object out;
  out.set("entries", Entry::to_json(found));
  return out;
}

// Takes the string by value and moves it into the answer, so a caller that still needs the path
// must use it before handing it over.
json::Value path_answer(std::string path) {
  return object({{"path", std::move(path)}});
}

// A move or rename: the window looks at everything again, since whole trees may have moved.
Answer relocated(Host& host, ProjectResult<std::string> moved) {
  // Takes the project operation's result directly, so move_path and rename_path share the same
  // error handling, report and answer. On failure nothing is reported to the host.
  if (!moved) {
    return std::unexpected(std::move(moved.error()));
  }
  // The type is written out because report is also called with a single path; here it gets a list
  // that names none.
  report(host, std::vector<std::string>{});
  return path_answer(std::move(*moved));
}

// show_in_app with a line or a scene of what the path names.
Answer show_line(Host& host, const Project& project, const std::string& path,
                 const std::string& line_id) {
  // The folder that comes back, not the path as given, is used from here on for loading, messages
  // and showing.
  auto folder = project.recording_path(path);
  if (!folder) {
    return std::unexpected(folder.error());
  }
  auto recording = project.load_recording(*folder);
  if (!recording) {
    return std::unexpected(recording.error());
  }
  // The recording is loaded just for this check. The host is called only after the line is found,
  // so an unknown id leaves the window as it was.
  if (Recording::line(recording->lines, line_id) == nullptr) {
    return refuse(fmt::format("there is no line \"{}\" in {}", line_id, *folder));
  }
  host.show(*folder, line_id);
  return object({{"lineId", line_id}, {"show", *folder}});
}

// Works like show_line, but on a timeline, and also answers where the scene starts.
Answer show_scene(Host& host, const Project& project, const std::string& path,
                  const std::string& scene_id) {
  auto folder = project.timeline_folder(path);
  if (!folder) {
    return std::unexpected(folder.error());
  }
  auto timeline = project.load_timeline(*folder);
  if (!timeline) {
    return std::unexpected(timeline.error());
  }
  // One lookup gives the start and tells whether the scene exists. The test below is on the
  // optional, not on its number, so a scene that starts at 0 is still found.
  const std::optional<double> start = Timeline::start_of(timeline->scenes, scene_id);
  if (!start) {
    return refuse(fmt::format("there is no scene \"{}\" in {}", scene_id, *folder));
  }
  host.show(*folder, scene_id);
  return object({{"sceneId", scene_id}, {"show", *folder}, {"start", seconds(start)}});
}

}  // namespace

Answer list_files(Host& /*host*/, const OpenProject& open, const json::Object& arguments) {
  const std::uint64_t levels = depth(arguments);
  // No path becomes the empty string, which is handed to walk as the place to start.
  const std::string path = optional_text(arguments, "path").value_or("");
  auto found = open.project->walk(path, levels, flag(arguments, "include_hidden"),
                                  flag(arguments, "include_archive"));
  if (!found) {
    return std::unexpected(found.error());
  }
  return entries(*found);
}

Answer read_text_file(Host& /*host*/, const OpenProject& open, const json::Object& arguments) {
  auto path = text(arguments, "path");
  if (!path) {
    return std::unexpected(path.error());
  }
  auto content = open.project->read_text(*path);
  if (!content) {
    return std::unexpected(content.error());
  }
  // Two layers to tell apart: an error means the review could not be looked up and fails the call,
  // while a success holding an empty optional means the file has no review, giving inReview false.
  auto baseline = open.project->review(*path);
  if (!baseline) {
    return std::unexpected(baseline.error());
  }
  return object(
      {{"content", std::move(*content)}, {"inReview", baseline->has_value()}, {"path", *path}});
}

Answer write_text_file(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto read = texts_of(arguments, "path", "content");
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  const auto& [path, content] = *read;
  // The text is proposed, not simply written: the result says whether the file is now in review,
  // and the answer passes that on.
  auto written = open.project->propose_text(path, content);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  // Reports the path that the project returned, which is also the one in the answer, so the window
  // and the agent are told of the same file.
  report(host, written->path);
  return object({{"inReview", written->review}, {"path", written->path}});
}

Answer create_folder(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto path = text(arguments, "path");
  if (!path) {
    return std::unexpected(path.error());
  }
  auto made = open.project->create_folders(*path);
  if (!made) {
    return std::unexpected(made.error());
  }
  // Must come before the next line, which moves the string out of made; the other way round, the
  // host would get a moved-from path.
  report(host, *made);
  return path_answer(std::move(*made));
}

Answer import_media(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto read = texts_of(arguments, "source", "folder");
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  const auto& [source, folder] = *read;
  // A name is optional and is passed on as an empty optional when absent, unlike source and
  // folder, which are required.
  const std::optional<std::string> name = optional_text(arguments, "name");
  auto imported = import::bring_in_tracked(*open.project, open.root, source, folder, name);
  if (!imported) {
    return std::unexpected(std::move(imported.error()));
  }
  // Reported before the path is moved into the answer, as in create_folder.
  report(host, imported->path);
  return path_answer(std::move(imported->path));
}

Answer move_path(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto read = texts_of(arguments, "path", "folder");
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  const auto& [path, folder] = *read;
  return relocated(host, open.project->move_into(path, folder));
}

Answer rename_path(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto read = texts_of(arguments, "path", "name");
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  const auto& [path, name] = *read;
  return relocated(host, open.project->rename(path, name));
}

Answer archive_path(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto path = text(arguments, "path");
  if (!path) {
    return std::unexpected(path.error());
  }
  auto archived = open.project->archive(*path);
  if (!archived) {
    return std::unexpected(archived.error());
  }
  // As with a move, the report names no single path, since what was archived may be a folder with
  // much inside it.
  report(host, std::vector<std::string>{});
  // The answer has the key "archived" instead of "path", holding what the project's archive call
  // returned.
  return object({{"archived", std::move(*archived)}});
}

Answer find_files(Host& /*host*/, const OpenProject& open, const json::Object& arguments) {
  auto query = text(arguments, "query");
  if (!query) {
    return std::unexpected(query.error());
  }
  auto found = open.project->search(*query, flag(arguments, "include_hidden"),
                                    flag(arguments, "include_archive"));
  if (!found) {
    return std::unexpected(found.error());
  }
  return entries(*found);
}

// Checks run from general to particular: the path must normalize and exist, then full screen is
// settled, then a line or a scene, and last the plain path. Each successful way makes a single
// call to the host and returns, so one request never shows two things.
Answer show_in_app(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto given = text(arguments, "path");
  if (!given) {
    return std::unexpected(given.error());
  }
  // Done before the existence check so that the lookup, the messages and the host all work with
  // the same form of the path.
  auto normalized = paths::normalize(*given);
  if (!normalized) {
    return std::unexpected(ProjectError(normalized.error()));
  }
  const std::string& path = *normalized;
  const Project& project = *open.project;
  const std::optional<PathKind> kind = project.store().kind(path);
  if (!kind) {
    return std::unexpected(ProjectError(ProjectError::NotFound{path}));
  }

  // These ask only whether the key is present. They serve to refuse combinations; the ids
  // themselves are read further down.
  const bool names_line = arguments.contains("line_id");
  const bool names_scene = arguments.contains("scene_id");
  // A null full_screen counts as absent. False is accepted too, but falls through to the ordinary
  // ways of showing, where a line_id or scene_id is allowed again.
  if (const json::Value* full_screen = arguments.find("full_screen");
      full_screen != nullptr && !full_screen->is_null()) {
    const bool* on = full_screen->if_bool();
    if (on == nullptr) {
      return refuse("\"full_screen\" must be true or false");
    }
    if (*on) {
      if (names_line || names_scene) {
        return refuse("full_screen opens a picture or video file; give it no scene_id or line_id");
      }
      // Judged from the path alone, so the test below also asks for a file: a folder named like a
      // video must not open full screen.
      const MediaKind media = MediaKind::of(path);
      if (*kind != PathKind::File || (media != MediaKind::Image && media != MediaKind::Video)) {
        return refuse(fmt::format(
            "{} is not a picture or a video, so it cannot open full screen; show it without "
            "full_screen",
            path));
      }
      host.show_full_screen(path);
      return object({{"fullScreen", true}, {"show", path}});
    }
  }
  if (names_line && names_scene) {
    return refuse("give a scene_id (for a timeline) or a line_id (for a recording), not both");
  }
  // At most one of the two ids is present by now, so the order of this test and the next does not
  // matter.
  if (const std::optional<std::string> line_id = optional_text(arguments, "line_id")) {
    return show_line(host, project, path, *line_id);
  }
  if (const std::optional<std::string> scene_id = optional_text(arguments, "scene_id")) {
    return show_scene(host, project, path, *scene_id);
  }
  // The empty optional stands for no particular line or scene within what the path names.
  host.show(path, std::nullopt);
  return object({{"show", path}});
}

}  // namespace corvalen::tools::files
