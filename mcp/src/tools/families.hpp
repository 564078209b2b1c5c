/*
 * Declares the functions that carry out tool calls. A body takes the Host, the call's JSON
 * arguments and, where it works inside a project that is already open, that OpenProject; it
 * returns an Answer, which is either JSON or an error. The first five in projects have no
 * OpenProject parameter because they must also run when nothing is open, and those that need the
 * open project ask the Host for it. The JSON builders declared beside the bodies take no Host and
 * return plain JSON, so they cannot refuse a call.
 */
#pragma once

// The tool bodies, family by family, each named after its tool. The tables in bodies.cpp serve
// them by name.

#include <filesystem>
#include <string_view>

#include "corvalen/json.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/recording.hpp"
#include "corvalen/timeline.hpp"
#include "tools/work.hpp"

namespace corvalen::tools {

namespace files {
Answer list_files(Host& host, const OpenProject& open, const json::Object& arguments);
Answer read_text_file(Host& host, const OpenProject& open, const json::Object& arguments);
Answer write_text_file(Host& host, const OpenProject& open, const json::Object& arguments);
Answer create_folder(Host& host, const OpenProject& open, const json::Object& arguments);
Answer import_media(Host& host, const OpenProject& open, const json::Object& arguments);
Answer move_path(Host& host, const OpenProject& open, const json::Object& arguments);
Answer rename_path(Host& host, const OpenProject& open, const json::Object& arguments);
Answer archive_path(Host& host, const OpenProject& open, const json::Object& arguments);
Answer find_files(Host& host, const OpenProject& open, const json::Object& arguments);
Answer show_in_app(Host& host, const OpenProject& open, const json::Object& arguments);
}  // namespace files

namespace timelines {
Answer create_timeline(Host& host, const OpenProject& open, const json::Object& arguments);
Answer list_timelines(Host& host, const OpenProject& open, const json::Object& arguments);
Answer get_timeline(Host& host, const OpenProject& open, const json::Object& arguments);
Answer add_scene(Host& host, const OpenProject& open, const json::Object& arguments);
Answer add_scenes(Host& host, const OpenProject& open, const json::Object& arguments);
Answer update_scene(Host& host, const OpenProject& open, const json::Object& arguments);
Answer move_scene(Host& host, const OpenProject& open, const json::Object& arguments);
Answer remove_scene(Host& host, const OpenProject& open, const json::Object& arguments);
Answer add_part(Host& host, const OpenProject& open, const json::Object& arguments);
Answer update_part(Host& host, const OpenProject& open, const json::Object& arguments);
Answer remove_part(Host& host, const OpenProject& open, const json::Object& arguments);
Answer add_media_option(Host& host, const OpenProject& open, const json::Object& arguments);
Answer select_media_option(Host& host, const OpenProject& open, const json::Object& arguments);
Answer remove_media_option(Host& host, const OpenProject& open, const json::Object& arguments);
Answer undo_timeline(Host& host, const OpenProject& open, const json::Object& arguments);
Answer redo_timeline(Host& host, const OpenProject& open, const json::Object& arguments);
Answer export_timeline(Host& host, const OpenProject& open, const json::Object& arguments);
}  // namespace timelines

// The answers about a timeline: the summary {duration, id, scenes, timeline}; one scene with its
// parts and start; one part with the id of its scene. A scene or part that the timeline lacks
// is null.
json::Value timeline_summary(std::string_view folder, const Timeline& timeline);
json::Value scene_json(const Timeline& timeline, std::string_view scene_id);
json::Value part_json(const Timeline& timeline, std::string_view part_id);

namespace recording {
Answer create_recording(Host& host, const OpenProject& open, const json::Object& arguments);
Answer list_recordings(Host& host, const OpenProject& open, const json::Object& arguments);
Answer get_recording(Host& host, const OpenProject& open, const json::Object& arguments);
Answer add_lines(Host& host, const OpenProject& open, const json::Object& arguments);
Answer update_line(Host& host, const OpenProject& open, const json::Object& arguments);
Answer move_line(Host& host, const OpenProject& open, const json::Object& arguments);
Answer remove_line(Host& host, const OpenProject& open, const json::Object& arguments);
Answer keep_take(Host& host, const OpenProject& open, const json::Object& arguments);

// {id, lines, linesKept, recording}, takes with their project and absolute paths.
json::Value recording_summary(const std::filesystem::path& root, std::string_view folder,
                              const Recording& recording);
}  // namespace recording

namespace projects {
// Having no project open is not an error here: the answer is then {hint, open: false}. Otherwise a
// failure to read the timelines, the recordings or the pages fails the whole call, so a partial
// answer is not given.
Answer get_project(Host& host, const json::Object& arguments);
// Puts the host's projects in listing order and marks as open the one whose root equals the open
// project's root. With none open, the comparison is against an empty optional, so every entry says
// false.
Answer list_projects(Host& host, const json::Object& arguments);
// Also accepts a project that is already set up; only one that was not has its pages marked as
// seen and read again before answering.
Answer create_project(Host& host, const json::Object& arguments);
Answer open_project(Host& host, const json::Object& arguments);
// Needs at least one of the two flags. The answer's "project" is null when no project the host
// lists has exactly the resolved root.
Answer mark_project(Host& host, const json::Object& arguments);
// The two that work on the open project.
Answer set_project(Host& host, const OpenProject& open, const json::Object& arguments);
// Gives the pages alone, without the "name", "open" and "root" that get_project adds.
Answer list_pages(Host& host, const OpenProject& open, const json::Object& arguments);
}  // namespace projects

}  // namespace corvalen::tools
