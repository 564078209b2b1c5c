#pragma once

// The readers of tool arguments. Each looks only at the keys it is asked for; a failing reader
// answers the message that ends the tool, and the planned-content readers check every element
// before any change is made. Pure functions of the argument object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/batch.hpp"
#include "corvalen/json.hpp"
#include "corvalen/recording.hpp"
#include "corvalen/tools.hpp"

namespace corvalen::tools {

// A JSON string, taken as given (the empty string counts); anything else, or nothing, is refused
// with ""key" is required and must be a string".
ToolResult<std::string> text(const json::Object& object, std::string_view key);
// A JSON string; a value of another type counts as absent.
std::optional<std::string> optional_text(const json::Object& object, std::string_view key);
// True only for the JSON value true.
bool flag(const json::Object& object, std::string_view key);
// Any JSON number as a double; anything else counts as absent.
std::optional<double> number(const json::Object& object, std::string_view key);
// The member "index" when it is a non-negative integer written as one (not 1.0, not 1e0).
std::optional<std::uint64_t> index(const json::Object& object);

// The member "options": each element an object, kept whole for its later reading; none when
// the member is absent.
ToolResult<std::vector<json::Object>> options(const json::Object& object);
// The member "name", which must hold more than white space; answered untrimmed.
ToolResult<std::string> part_name(const json::Object& object);
// One planned scene: its parts with their options, then its own index, texts and duration.
ToolResult<ScenePlan> planned_scene(const json::Object& object);
// The member "scenes": at least one planned scene; a failure names the scene's position.
ToolResult<std::vector<ScenePlan>> planned_scenes(const json::Object& object);

namespace recording {
// The member "lines" as addLine operations in order; with `start` the lines take the indexes
// start, start + 1, ... (held at the largest value), else each goes to the end.
ToolResult<std::vector<RecordingOp>> planned_lines(const json::Object& object,
                                                   std::optional<std::uint64_t> start);
}  // namespace recording

}  // namespace corvalen::tools
