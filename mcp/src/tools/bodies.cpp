#include "tools/bodies.hpp"

#include "tools/families.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace corvalen::tools {

namespace {

template <typename Body>
struct Served {
  std::string_view name;
  Body body;
};

constexpr std::string_view project_tool_names[] = {"get_project", "list_projects", "create_project",
                                                   "open_project", "mark_project"};

// Every catalogue tool's work, by name.
constexpr Served<ProjectToolBody> project_rows[] = {
    {"get_project", projects::get_project},       {"list_projects", projects::list_projects},
    {"create_project", projects::create_project}, {"open_project", projects::open_project},
    {"mark_project", projects::mark_project},
};
constexpr std::span<const Served<ProjectToolBody>> project_bodies{project_rows};
constexpr Served<ToolBody> rows[] = {
    {"set_project", projects::set_project},
    {"list_pages", projects::list_pages},

    {"list_files", files::list_files},
    {"read_text_file", files::read_text_file},
    {"write_text_file", files::write_text_file},
    {"create_folder", files::create_folder},
    {"import_media", files::import_media},
    {"move_path", files::move_path},
    {"rename_path", files::rename_path},
    {"archive_path", files::archive_path},
    {"find_files", files::find_files},
    {"show_in_app", files::show_in_app},

    {"create_timeline", timelines::create_timeline},
    {"list_timelines", timelines::list_timelines},
    {"get_timeline", timelines::get_timeline},
    {"add_scene", timelines::add_scene},
    {"add_scenes", timelines::add_scenes},
    {"update_scene", timelines::update_scene},
    {"move_scene", timelines::move_scene},
    {"remove_scene", timelines::remove_scene},
    {"add_part", timelines::add_part},
    {"update_part", timelines::update_part},
    {"remove_part", timelines::remove_part},
    {"add_media_option", timelines::add_media_option},
    {"select_media_option", timelines::select_media_option},
    {"remove_media_option", timelines::remove_media_option},
    {"undo_timeline", timelines::undo_timeline},
    {"redo_timeline", timelines::redo_timeline},
    {"export_timeline", timelines::export_timeline},

    {"create_recording", recording::create_recording},
    {"list_recordings", recording::list_recordings},
    {"get_recording", recording::get_recording},
    {"add_lines", recording::add_lines},
    {"update_line", recording::update_line},
    {"move_line", recording::move_line},
    {"remove_line", recording::remove_line},
    {"keep_take", recording::keep_take},
};
constexpr std::span<const Served<ToolBody>> bodies{rows};

template <typename Body>
const Body* find(std::span<const Served<Body>> table, std::string_view name) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const Served<Body>& row) { return row.name == name; });
  return found != table.end() ? &found->body : nullptr;
}

}  // namespace

ToolError no_such_tool(std::string_view name) {
  return ToolError(fmt::format("there is no tool called \"{}\"", name));
}

bool is_project_tool(std::string_view name) {
  return std::find(std::begin(project_tool_names), std::end(project_tool_names), name) !=
         std::end(project_tool_names);
}

namespace projects {

ToolResult<json::Value> call(Host& host, std::string_view name, const json::Object& arguments) {
  if (const ProjectToolBody* body = find(project_bodies, name)) {
    return (*body)(host, arguments);
  }
  return std::unexpected(no_such_tool(name));
}

}  // namespace projects

ToolResult<json::Value> run(Host& host, const OpenProject& open, std::string_view name,
                            const json::Object& arguments) {
  if (const ToolBody* body = find(bodies, name)) {
    return (*body)(host, open, arguments);
  }
  return std::unexpected(no_such_tool(name));
}

}  // namespace corvalen::tools
