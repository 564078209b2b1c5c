/*
 * Converts the host's status records to JSON and maps agent and link states to their names. The
 * serialize() methods append members to one string through the small helpers, which place the
 * commas, while to_value() builds a JSON object instead. Optional fields that are unset are left
 * out rather than written as null.
 */
#include "corvalen/host.hpp"

#include <array>
#include <string_view>

namespace corvalen {

namespace {

// Appends `"key":` after a comma when the object already has a member.
void key(std::string& out, std::string_view name) {
  // A size of 1 means that only the opening brace is there. This works only if the string starts
  // as "{" and holds nothing before the object.
  if (out.size() > 1) {
    out += ',';
  }
  json::append_quoted(out, name);
  out += ':';
}

void text(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  json::append_quoted(out, value);
}

void flag(std::string& out, std::string_view name, bool value) {
  key(out, name);
  out += value ? "true" : "false";
}

void optional_text(std::string& out, std::string_view name,
                   const std::optional<std::string>& value) {
  if (value) {
    text(out, name, *value);
  }
}

// The enum's numeric value is the index into these arrays, so their order must match the order of
// the enumerators.
constexpr std::array<std::string_view, 3> agent_names = {"claudeCode", "claudeDesktop", "codex"};
constexpr std::array<std::string_view, 4> link_names = {"missing", "linked", "elsewhere",
                                                        "unreadable"};

}  // namespace

std::string ProjectInfo::serialize() const {
  std::string out = "{";
  text(out, "name", name);
  text(out, "root", root);
  optional_text(out, "title", title);
  optional_text(out, "group", group);
  optional_text(out, "status", status);
  flag(out, "setUp", set_up);
  flag(out, "updated", updated);
  flag(out, "pinned", pinned);
  flag(out, "done", done);
  if (activity) {
    key(out, "activity");
    out += std::to_string(*activity);
  }
  out += '}';
  return out;
}

// Uses the same keys and the same rules for unset fields as serialize(), so a change to one has to
// be made in the other.
json::Value ProjectInfo::to_value() const {
  json::Object object;
  object.set("name", name);
  object.set("root", root);
  if (title) {
    object.set("title", *title);
  }
  if (group) {
    object.set("group", *group);
  }
  if (status) {
    object.set("status", *status);
  }
  object.set("setUp", set_up);
  object.set("updated", updated);
  object.set("pinned", pinned);
  object.set("done", done);
  if (activity) {
    object.set("activity", *activity);
  }
  return object;
}

std::string McpStatus::serialize() const {
  std::string out = "{";
  flag(out, "listening", listening);
  optional_text(out, "url", url);
  optional_text(out, "token", token);
  optional_text(out, "executable", executable);
  optional_text(out, "error", error);
  out += '}';
  return out;
}

std::string FsChanged::serialize() const {
  std::string out = "{";
  key(out, "paths");
  out += '[';
  for (const std::string& path : paths) {
    // Compares addresses, not text, so a later path equal to the first still gets its comma.
    if (&path != &paths.front()) {
      out += ',';
    }
    json::append_quoted(out, path);
  }
  out += "]}";
  return out;
}

std::string ShowPath::serialize() const {
  std::string out = "{";
  text(out, "path", path);
  optional_text(out, "scene", scene);
  // Written only when true; a reader must take a missing "fullScreen" as false.
  if (full_screen) {
    flag(out, "fullScreen", true);
  }
  out += '}';
  return out;
}

namespace agent_app {

std::string_view name(AgentApp app) {
  return agent_names[static_cast<std::size_t>(app)];
}

// Matches the exact, case-sensitive names that name() gives. A value that is not a string and an
// unknown name yield different errors, and the latter is passed the accepted names.
json::Read<AgentApp> deserialize(const json::Value& value) {
  const std::string* text = value.if_string();
  if (text == nullptr) {
    return std::unexpected(json::invalid_type(value, "enum AgentApp"));
  }
  for (const AgentApp app : all) {
    if (name(app) == *text) {
      return app;
    }
  }
  return std::unexpected(json::unknown_variant(*text, agent_names));
}

}  // namespace agent_app

namespace link_state {

std::string_view name(LinkState state) {
  return link_names[static_cast<std::size_t>(state)];
}

}  // namespace link_state

std::string AgentSetup::serialize() const {
  std::string out = "{";
  text(out, "agent", agent_app::name(agent));
  text(out, "link", link_state::name(link));
  flag(out, "installed", installed);
  text(out, "config", config);
  optional_text(out, "error", error);
  out += '}';
  return out;
}

}  // namespace corvalen
