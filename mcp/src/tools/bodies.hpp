#pragma once

// The work of the tools that are not carried out by the dispatch itself: the project tools,
// which need no open project, and every other tool, which is given the open project.

#include <string_view>

#include "corvalen/host_interface.hpp"
#include "corvalen/json.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/tools.hpp"

namespace corvalen::tools {

// Whether the name is one of the five tools that work without an open project.
bool is_project_tool(std::string_view name);

namespace projects {
// get_project, list_projects, create_project, open_project and mark_project.
ToolResult<json::Value> call(Host& host, std::string_view name, const json::Object& arguments);
}  // namespace projects

// A catalogue tool that works on the open project.
ToolResult<json::Value> run(Host& host, const OpenProject& open, std::string_view name,
                            const json::Object& arguments);

}  // namespace corvalen::tools
