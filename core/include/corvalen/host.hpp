#pragma once

// The records that the desktop shell, the window and the MCP side exchange.

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace corvalen
