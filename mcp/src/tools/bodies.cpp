/*
 * Finds the function for a tool by its name and calls it, or returns an error naming the tool when
 * its table has no row. Project tools are called with the host alone, the others also with an open
 * project, which is why there are two tables and two entry points.
 */
#include "tools/bodies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace corvalen::tools {

namespace {

using ProjectToolBody = ToolResult<json::Value> (*)(Host&, const json::Object&);
using ToolBody = ToolResult<json::Value> (*)(Host&, const OpenProject&, const json::Object&);

// The body's type is a parameter so that one row type and one lookup serve both signatures.
template <typename Body>
struct Served {
  std::string_view name;
  Body body;
};

// Kept apart from the table of bodies, so a name counts as a project tool whether or not it has a
// row there.
constexpr std::string_view project_tool_names[] = {"get_project", "list_projects", "create_project",
                                                   "open_project", "mark_project"};

// The tools whose work is built, by name. A catalogue name without a row answers that its tool
// is not built yet.
constexpr std::span<const Served<ProjectToolBody>> project_bodies{};
constexpr std::span<const Served<ToolBody>> bodies{};

// The result points into the table itself and is null when no row has the name; the first match
// wins.
template <typename Body>
const Body* find(std::span<const Served<Body>> table, std::string_view name) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const Served<Body>& row) { return row.name == name; });
  return found != table.end() ? &found->body : nullptr;
}

ToolError not_built(std::string_view name) {
  return ToolError(
      fmt::format("the tool \"{}\" is not built into this version of Corvalen yet", name));
}

}  // namespace

bool is_project_tool(std::string_view name) {
  return std::find(std::begin(project_tool_names), std::end(project_tool_names), name) !=
         std::end(project_tool_names);
}

namespace projects {

ToolResult<json::Value> call(Host& host, std::string_view name, const json::Object& arguments) {
  if (const ProjectToolBody* body = find(project_bodies, name)) {
    return (*body)(host, arguments);
  }
  return std::unexpected(not_built(name));
}

}  // namespace projects

ToolResult<json::Value> run(Host& host, const OpenProject& open, std::string_view name,
                            const json::Object& arguments) {
  if (const ToolBody* body = find(bodies, name)) {
    return (*body)(host, open, arguments);
  }
  return std::unexpected(not_built(name));
}

}  // namespace corvalen::tools
