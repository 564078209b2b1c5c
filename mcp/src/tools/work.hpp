#pragma once

// What the tool bodies share: their two signatures, the report of what a tool changed, and the
// small pieces of the answers they build.

#include <array>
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
#include "corvalen/project.hpp"
#include "corvalen/text.hpp"
#include "corvalen/tool_args.hpp"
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

// The project paths of listed entries, in their order.
inline json::Value paths_of(std::vector<Entry> entries) {
  json::Array out;
  out.reserve(entries.size());
  for (Entry& entry : entries) {
    out.emplace_back(std::move(entry.path));
  }
  return out;
}

// The required texts at `keys`, read in order; the first one missing ends the read.
template <typename... Keys>
ToolResult<std::array<std::string, sizeof...(Keys)>> texts_of(const json::Object& arguments,
                                                              Keys... keys) {
  std::array<std::string, sizeof...(Keys)> out;
  std::optional<ToolError> failed;
  std::size_t at = 0;
  const auto read = [&](std::string_view key) {
    if (failed) {
      return;
    }
    auto value = text(arguments, key);
    if (!value) {
      failed = std::move(value.error());
      return;
    }
    out[at++] = std::move(*value);
  };
  (void)read;
  (read(keys), ...);
  if (failed) {
    return std::unexpected(std::move(*failed));
  }
  return out;
}

// A folder that an argument names (a timeline or a recording), resolved by `resolve` as soon as
// it is read, and the texts at `keys` read after it.
template <std::size_t N>
struct Named {
  std::string folder;
  std::array<std::string, N> texts;
};
template <typename Resolve, typename... Keys>
ToolResult<Named<sizeof...(Keys)>> folder_and(const json::Object& arguments,
                                              std::string_view folder_key, const Resolve& resolve,
                                              Keys... keys) {
  auto given = text(arguments, folder_key);
  if (!given) {
    return std::unexpected(std::move(given.error()));
  }
  ProjectResult<std::string> folder = resolve(*given);
  if (!folder) {
    return std::unexpected(ToolError(folder.error()));
  }
  auto read = texts_of(arguments, keys...);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return Named<sizeof...(Keys)>{std::move(*folder), std::move(*read)};
}

// Where create_timeline and create_recording put what they make: the folder that "folder" names,
// made with its parents, when it holds more than white space; else the project folder.
inline ToolResult<std::string> parent_folder(Project& project, const json::Object& arguments) {
  const std::optional<std::string> folder = optional_text(arguments, "folder");
  if (!folder || text::trim_white_space(*folder).empty()) {
    return std::string();
  }
  return project.create_folders(*folder);
}

inline std::unexpected<ToolError> refuse(std::string message) {
  return std::unexpected(ToolError(std::move(message)));
}

}  // namespace corvalen::tools
