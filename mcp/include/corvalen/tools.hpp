#pragma once

// The MCP tools as the JSON-RPC layer reaches them: the fixed catalogue of tool descriptors, the
// dispatch of one tools/call with the shape of its result, the failure type every tool reports,
// and the two settings tools.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "corvalen/errors.hpp"
#include "corvalen/export.hpp"
#include "corvalen/host_interface.hpp"
#include "corvalen/json.hpp"
#include "corvalen/settings.hpp"

namespace corvalen::tools {

// Why a tool did not do its work: one message, shown to the agent as it stands.
struct ToolError {
  std::string message;

  explicit ToolError(std::string text) : message(std::move(text)) {}
  // The error's own text, unchanged.
  ToolError(const ProjectError& error) : message(error.message()) {}
  ToolError(const ExportError& error) : message(error.message()) {}

  friend bool operator==(const ToolError&, const ToolError&) = default;
};

template <typename T>
using ToolResult = std::expected<T, ToolError>;

// ---- Catalogue -----------------------------------------------------------------------------

// The 45 tool descriptors in catalogue order, get_project first and update_app last. The same on
// every call, whether or not a project is open.
json::Array definitions();

// One descriptor: its name, title, description, argument schema and the three hints. Whether it
// destroys something or reaches beyond the project follows from the name alone.
json::Value tool(std::string_view name, std::string_view title, std::string_view description,
                 json::Value input_schema, bool read_only);

// An object schema that allows no other keys; `required` keeps the order given.
json::Value schema(json::Object properties, std::span<const std::string_view> required);

// Whether `name` is one of the catalogue's tool names (compared byte for byte).
bool exists(std::string_view name);

namespace recording {
// The eight recording tools, create_recording to keep_take.
json::Array definitions();
// The `line_id` property schema that the recording tools and show_in_app share.
json::Value line_id();
}  // namespace recording

// ---- Calls ---------------------------------------------------------------------------------

// Carries out one tools/call; `arguments` is the call's argument object (empty when it carries
// none). Never fails: every failure, an unknown name included, is inside the tool result.
json::Value call(const std::shared_ptr<Host>& host, std::string_view name,
                 const json::Object& arguments);

// The tool result of an answer or a failure: one text content, `isError`, and on success with an
// object answer `structuredContent`. A successful answer's text is its pretty JSON.
json::Value result(const ToolResult<json::Value>& answer);

// "no project is open in Corvalen. Call open_project ...".
std::string_view no_project_message();

namespace settings {
// The answer of get_settings and change_settings: {"settings": [three rows]}, each row with the
// setting's name, current value, section, group, label and description.
json::Value describe(const Settings& settings);
// The properties of change_settings: one boolean per setting, described as on the Settings page.
json::Object definitions();
// change_settings' reading of its arguments: every key a setting, every value a boolean.
ToolResult<corvalen::settings::Change> read_change(const json::Object& arguments);
}  // namespace settings

}  // namespace corvalen::tools
