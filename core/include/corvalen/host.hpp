#pragma once

// The records that the desktop shell, the window and the MCP side exchange.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/json.hpp"

namespace corvalen {

// One known project as the window and agents see it. Opening a project fills only the name and
// the root; the project list fills the rest.
struct ProjectInfo {
  std::string name{};  // the root's last component
  std::string root{};  // the canonical root as text; the project's identity
  std::optional<std::string> title{};
  std::optional<std::string> group{};
  std::optional<std::string> status{};  // the first non-blank status component of the pages
  bool set_up = false;
  bool updated = false;  // a page shows something the user has not seen
  bool pinned = false;
  bool done = false;
  std::optional<std::uint64_t> activity{};  // milliseconds since 1970

  // The form written straight to text for the window: compact, keys in field order, absent
  // optionals left out.
  [[nodiscard]] std::string serialize() const;
  // The form built as a JSON value for tool answers: the same keys, held in byte order.
  [[nodiscard]] json::Value to_value() const;

  friend bool operator==(const ProjectInfo&, const ProjectInfo&) = default;
};

// The state of the local MCP server as the window shows it. At start: not listening, nothing else.
struct McpStatus {
  bool listening = false;
  std::optional<std::string> url{};
  std::optional<std::string> token{};  // the bearer token; only the window and mcp.json carry it
  std::optional<std::string> executable{};  // this program's path, what agent apps start
  std::optional<std::string> error{};       // why the server did not start

  [[nodiscard]] std::string serialize() const;

  friend bool operator==(const McpStatus&, const McpStatus&) = default;
};

// Payload of "fs-changed": project paths, in the order given.
struct FsChanged {
  std::vector<std::string> paths{};

  [[nodiscard]] std::string serialize() const;

  friend bool operator==(const FsChanged&, const FsChanged&) = default;
};

// Payload of "show-path".
struct ShowPath {
  std::string path{};
  std::optional<std::string> scene{};
  bool full_screen = false;  // written only when true

  [[nodiscard]] std::string serialize() const;

  friend bool operator==(const ShowPath&, const ShowPath&) = default;
};

// The agent apps the program links itself into, in their fixed order.
enum class AgentApp { claude_code, claude_desktop, codex };

namespace agent_app {
inline constexpr AgentApp all[] = {AgentApp::claude_code, AgentApp::claude_desktop,
                                   AgentApp::codex};
// "claudeCode", "claudeDesktop", "codex".
std::string_view name(AgentApp app);
// Refuses any other text with the reader's unknown-variant message naming the three.
json::Read<AgentApp> deserialize(const json::Value& value);
}  // namespace agent_app

enum class LinkState { missing, linked, elsewhere, unreadable };

namespace link_state {
// "missing", "linked", "elsewhere", "unreadable".
std::string_view name(LinkState state);
}  // namespace link_state

struct AgentSetup {
  AgentApp agent{};
  LinkState link{};
  bool installed = false;
  std::string config{};  // the app's configuration file
  std::optional<std::string> error{};

  [[nodiscard]] std::string serialize() const;

  friend bool operator==(const AgentSetup&, const AgentSetup&) = default;
};

}  // namespace corvalen
