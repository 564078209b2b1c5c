#pragma once

// Helpers shared by the parts of the project module.

#include <optional>
#include <string>
#include <string_view>

#include "corvalen/errors.hpp"
#include "corvalen/json.hpp"
#include "corvalen/project.hpp"
#include "corvalen/store.hpp"

namespace corvalen::project_detail {

// Whether `path` is `folder` or lies below it; everything lies below the project folder "".
inline bool at_or_below(std::string_view path, std::string_view folder) {
  if (folder.empty()) {
    return true;
  }
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// The bytes of the file at `path` (a normal path), refused above `Project::text_limit` without
// being read whole, so that a large video named where text is expected never fills memory.
ProjectResult<std::string> read_within_limit(const Store& store, const std::string& path);
// The same with the time that `Store::modified` tells of the file that was read.
struct TimedText {
  std::string bytes;
  std::optional<std::uint64_t> modified;
};
ProjectResult<TimedText> read_timed_within_limit(const Store& store, const std::string& path);

// The "type" text that a bounded read of a folder's "metadata.json" names, if any: a file over
// the limit names none.
std::optional<std::string> type_named(const BoundedRead& own_file);
// Timeline, recording or folder, as a folder's type says (none and "" name a plain folder).
EntryKind kind_named(const std::optional<std::string>& type);
// A walk that keeps each folder's type ("" when it names none) and lets its "metadata.json" go.
WalkOptions typed_walk(bool folders_only);

// The value of a folder's "metadata.json" when its bytes can name a type: they hold one JSON
// object. Text that reads as JSON is valid UTF-8 throughout.
std::optional<json::Value> metadata_value(std::string_view bytes);
// The "type" text that such a value names, if any: a string, given once.
const std::string* type_named(const json::Value& metadata);

}  // namespace corvalen::project_detail
