#pragma once

// What the tool bodies share: their two signatures, the report of what a tool changed, and the
// small pieces of the answers they build.

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/host_interface.hpp"
#include "corvalen/json.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/tools.hpp"

namespace corvalen::tools {

using Answer = ToolResult<json::Value>;
// A tool that needs no open project, and one that works on the open project.
using ProjectToolBody = Answer (*)(Host&, const json::Object&);
using ToolBody = Answer (*)(Host&, const OpenProject&, const json::Object&);

// Tells the window which project paths a tool changed, after the change is complete. An empty
// list asks it to look at everything again, as after moves.
inline void report(Host& host, std::vector<std::string> paths) {
  host.changed(FsChanged{std::move(paths)});
}
inline void report(Host& host, std::string path) {
  report(host, std::vector<std::string>{std::move(path)});
}

// An answer object; its keys end up in byte order whatever order they are given in.
inline json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object out;
  for (const auto& [key, value] : members) {
    out.set(std::string(key), value);
  }
  return out;
}

// A number of seconds as answers write it: null when it is not finite.
inline json::Value seconds(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) {
    return json::Value(nullptr);
  }
  return json::Value(*value);
}

// A list of texts as a JSON array.
inline json::Value texts(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& item : items) {
    out.emplace_back(item);
  }
  return out;
}

inline std::unexpected<ToolError> refuse(std::string message) {
  return std::unexpected(ToolError(std::move(message)));
}

}  // namespace corvalen::tools
