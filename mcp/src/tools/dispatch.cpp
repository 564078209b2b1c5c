/*
 * Takes a tool call by name, finds the code that carries it out and wraps the outcome as an MCP
 * tool result. Control runs from call() through dispatch() to a helper here, projects::call or
 * run, and the answer or error comes back through result(). No state is kept here between calls.
 */
#include <fmt/format.h>

#include <utility>

#include "corvalen/tools.hpp"
#include "corvalen/update_arguments.hpp"
#include "tools/bodies.hpp"
#include "tools/site.hpp"

namespace corvalen::tools {

namespace {

ToolResult<json::Value> get_settings(Host& host) {
  auto settings = host.settings();
  if (!settings) {
    return std::unexpected(ToolError(std::move(settings.error())));
  }
  return settings::describe(*settings);
}

ToolResult<json::Value> change_settings(Host& host, const json::Object& arguments) {
  auto change = settings::read_change(arguments);
  if (!change) {
    // Already a ToolError, so it passes on unchanged, while an error from the host is wrapped in
    // one below.
    return std::unexpected(std::move(change.error()));
  }
  auto changed = host.change_settings(*change);
  if (!changed) {
    return std::unexpected(ToolError(std::move(changed.error())));
  }
  return settings::describe(*changed);
}

ToolResult<json::Value> update_app(Host& host, const json::Object& arguments) {
  auto request = update_request(arguments, site_host);
  if (!request) {
    return std::unexpected(std::move(request.error()));
  }
  auto report = host.update_app(*request);
  if (!report) {
    return std::unexpected(ToolError(std::move(report.error())));
  }
  return std::move(*report);
}

ToolResult<json::Value> dispatch(Host& host, std::string_view name, const json::Object& arguments) {
  // The order matters. Tools that work without a project come before the project check, and the
  // name is checked before it too, so a misspelt name is reported as such even when no project is
  // open.
  if (is_project_tool(name)) {
    return projects::call(host, name, arguments);
  }
  if (name == "get_settings") {
    return get_settings(host);
  }
  if (name == "change_settings") {
    return change_settings(host, arguments);
  }
  if (name == "update_app") {
    return update_app(host, arguments);
  }
  if (!exists(name)) {
    return std::unexpected(ToolError(fmt::format("there is no tool called \"{}\"", name)));
  }
  const std::optional<OpenProject> open = host.project();
  if (!open) {
    return std::unexpected(ToolError(std::string(no_project_message())));
  }
  return run(host, *open, name, arguments);
}

json::Value text_content(std::string text) {
  json::Object content;
  content.set("type", "text");
  content.set("text", std::move(text));
  return json::Array{json::Value(std::move(content))};
}

}  // namespace

std::string_view no_project_message() {
  return "no project is open in Corvalen. Call open_project with the project's folder, or "
         "create_project for a new one.";
}

// A failed tool still gives an ordinary result, with the message as its text and isError true, so
// the calling model can read what went wrong.
json::Value result(const ToolResult<json::Value>& answer) {
  json::Object out;
  if (!answer) {
    out.set("content", text_content(answer.error().message));
    out.set("isError", true);
    return out;
  }
  out.set("content", text_content(json::to_pretty_string(*answer)));
  out.set("isError", false);
  // MCP allows only an object as structuredContent, so an answer of another kind, such as an
  // array, goes out as text alone.
  if (answer->if_object() != nullptr) {
    out.set("structuredContent", *answer);
  }
  return out;
}

json::Value call(const std::shared_ptr<Host>& host, std::string_view name,
                 const json::Object& arguments) {
  return result(dispatch(*host, name, arguments));
}

}  // namespace corvalen::tools
