/*
 * Describes the settings to agents and turns a call's arguments into a change of them. One table
 * of rows feeds both the listing with current values and the definitions of the arguments, so
 * their descriptions agree. Reading a change relies on the settings library's own names instead of
 * the table, and only returns the change; applying it is left to the caller.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <string>
#include <vector>

#include "corvalen/tools.hpp"

namespace corvalen::tools::settings {

namespace {

// Where each setting sits on the Settings page and what it says there, in the settings' order.
struct Row {
  Setting setting;
  std::string_view label;
  std::string_view group;
  std::string_view section;
  std::string_view description;
};

// A setting without a row here is absent from describe and definitions, though read_change would
// still accept its name. A new row also needs the array's size raised, or it does not compile.
constexpr std::array<Row, 3> rows = {{
    {Setting::group_projects, "Group projects", "Project list", "General",
     "List projects in the groups the agent gives them, such as History videos, instead of one "
     "list by recent activity."},
    {Setting::show_hidden_files, "Show hidden files", "Files panel", "General",
     "Show files and folders whose names start with a dot in the files panel."},
    {Setting::show_archive, "Show archive", "Files panel", "General",
     "Show what was archived at the bottom of the files panel, to restore it or delete it for "
     "good."},
}};

// Written with the full namespace because a bare settings:: in here would mean
// corvalen::tools::settings, this one.
std::string_view name(Setting setting) {
  return corvalen::settings::name(setting);
}

}  // namespace

json::Value describe(const Settings& settings) {
  json::Array out;
  for (const Row& row : rows) {
    json::Object described;
    described.set("name", name(row.setting));
    described.set("value", settings.get(row.setting));
    described.set("section", row.section);
    described.set("group", row.group);
    described.set("label", row.label);
    described.set("description", row.description);
    out.emplace_back(std::move(described));
  }
  json::Object answer;
  answer.set("settings", std::move(out));
  return answer;
}

// Each setting becomes a boolean property under its own name, the same key that read_change looks
// up.
json::Object definitions() {
  json::Object out;
  for (const Row& row : rows) {
    json::Object property;
    property.set("type", "boolean");
    property.set("description", row.description);
    out.set(std::string(name(row.setting)), std::move(property));
  }
  return out;
}

// Stops at the first unknown name or value that is not a boolean and returns only the error, so a
// call with one good and one bad setting changes neither.
ToolResult<corvalen::settings::Change> read_change(const json::Object& arguments) {
  if (arguments.empty()) {
    return std::unexpected(
        ToolError("name at least one setting to change; get_settings lists them"));
  }
  corvalen::settings::Change change;
  for (const json::Member& m : arguments) {
    auto setting = corvalen::settings::parse_setting(m.key);
    if (!setting) {
      std::vector<std::string_view> names;
      // Lists every known name in the refusal, so the agent can correct the call without asking
      // for the list first.
      for (Setting known : corvalen::settings::all) {
        names.push_back(name(known));
      }
      return std::unexpected(
          ToolError(fmt::format("there is no setting called \"{}\"; the settings are {}", m.key,
                                fmt::join(names, ", "))));
    }
    const bool* on = m.value.if_bool();
    if (on == nullptr) {
      return std::unexpected(ToolError(fmt::format("\"{}\" must be true or false", m.key)));
    }
    change[*setting] = *on;
  }
  return change;
}

}  // namespace corvalen::tools::settings
