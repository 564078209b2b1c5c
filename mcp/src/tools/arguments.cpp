/*
 * Turns the JSON arguments of tools into plans and recording operations, with failures returned as
 * errors worded for the caller. Small readers fetch single keys: required ones fail when the key
 * is missing or has the wrong type, optional ones treat both cases as absent. The scene and line
 * planners are built from these readers and run over lists through one shared loop. The first
 * failure ends the whole read, so a caller gets either the complete result or one error, never a
 * partial list.
 */
#include <fmt/format.h>

#include <limits>
#include <utility>

#include "corvalen/text.hpp"
#include "corvalen/tool_args.hpp"

namespace corvalen::tools {

namespace {

bool blank(std::string_view s) {
  // Before "::" the lookup ignores functions, so this names the text namespace although tools has
  // a function called text.
  return text::trim_white_space(s).empty();
}

// A read of element `position` of a list, its failure named by the list and the position.
template <typename T>
ToolResult<T> at(std::string_view list, std::size_t position, ToolResult<T> read) {
  // Only failures are changed: position 2 of "scenes" with the message "\"parts\" must be a list"
  // becomes "scenes[2]: \"parts\" must be a list". Positions count from zero.
  if (!read) {
    return std::unexpected(
        ToolError(fmt::format("{}[{}]: {}", list, position, read.error().message)));
  }
  return read;
}

// Each element of `list` read in order by `read_one` (object, position); an element that is not
// an object, or the first failing read, ends the list.
template <typename T, typename ReadOne>
ToolResult<std::vector<T>> each_object(std::string_view name, const json::Array& list,
                                       ReadOne read_one) {
  std::vector<T> out;
  out.reserve(list.size());
  for (std::size_t p = 0; p < list.size(); ++p) {
    const json::Object* element = list[p].if_object();
    if (element == nullptr) {
      return std::unexpected(ToolError(fmt::format("{}[{}] must be an object", name, p)));
    }
    ToolResult<T> read = read_one(*element, p);
    if (!read) {
      // The error is passed on unchanged, so read_one must put the position into it, which the
      // callers do with at() or in their own message.
      return std::unexpected(std::move(read.error()));
    }
    out.push_back(std::move(*read));
  }
  return out;
}

// Only the source is required. A label, prompt or model of the wrong type is left out without an
// error.
ToolResult<PartPlan::Option> planned_option(const json::Object& object) {
  auto source = tools::text(object, "source");
  if (!source) {
    return std::unexpected(std::move(source.error()));
  }
  return PartPlan::Option{
      .source = std::move(*source),
      .option = {.label = optional_text(object, "label"),
                 .prompt = optional_text(object, "prompt"),
                 .model = optional_text(object, "model")},
  };
}

}  // namespace

// An empty string is accepted here; callers that need visible words check with blank() afterwards.
ToolResult<std::string> text(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  const std::string* s = value != nullptr ? value->if_string() : nullptr;
  if (s == nullptr) {
    return std::unexpected(ToolError(fmt::format("\"{}\" is required and must be a string", key)));
  }
  return *s;
}

// An empty string is still a value and comes back as one; only a missing key or a value that is
// not a string gives nothing.
std::optional<std::string> optional_text(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  const std::string* s = value != nullptr ? value->if_string() : nullptr;
  if (s == nullptr) {
    return std::nullopt;
  }
  return *s;
}

// True only for a JSON true; the string "true" or the number 1 reads as false.
bool flag(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  const bool* b = value != nullptr ? value->if_bool() : nullptr;
  return b != nullptr && *b;
}

std::optional<double> number(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr ? value->as_f64() : std::nullopt;
}

std::optional<std::uint64_t> index(const json::Object& object) {
  const json::Value* value = object.find("index");
  const std::uint64_t* n = value != nullptr ? value->if_u64() : nullptr;
  if (n == nullptr) {
    return std::nullopt;
  }
  return *n;
}

// A missing key means no options, but a key that is present must hold a list, so null is an error.
// The sources are not checked here; planned_option does that.
ToolResult<std::vector<json::Object>> options(const json::Object& object) {
  const json::Value* value = object.find("options");
  if (value == nullptr) {
    return std::vector<json::Object>{};
  }
  const json::Array* list = value->if_array();
  if (list == nullptr) {
    return std::unexpected(ToolError("\"options\" must be a list"));
  }
  std::vector<json::Object> out;
  out.reserve(list->size());
  for (const json::Value& element : *list) {
    const json::Object* option = element.if_object();
    if (option == nullptr) {
      return std::unexpected(ToolError("each of \"options\" must be an object with a source"));
    }
    out.push_back(*option);
  }
  return out;
}

// Blank names are refused, yet an accepted name is returned untrimmed, with its outer spaces.
ToolResult<std::string> part_name(const json::Object& object) {
  const std::optional<std::string> name = optional_text(object, "name");
  if (!name || blank(*name)) {
    return std::unexpected(
        ToolError("each part needs a \"name\", e.g. \"Visuals\" or \"Narration\""));
  }
  return *name;
}

ToolResult<ScenePlan> planned_scene(const json::Object& object) {
  // The shape of the list is checked before any part is read, so a last element that is not an
  // object is reported ahead of a missing name in the first. The pointers lead into the argument
  // object, which must outlive them.
  std::vector<const json::Object*> parts;
  if (const json::Value* value = object.find("parts")) {
    const json::Array* list = value->if_array();
    if (list == nullptr) {
      return std::unexpected(ToolError("\"parts\" must be a list"));
    }
    for (const json::Value& element : *list) {
      const json::Object* part = element.if_object();
      if (part == nullptr) {
        return std::unexpected(ToolError("each of \"parts\" must be an object with a name"));
      }
      parts.push_back(part);
    }
  }

  ScenePlan plan;
  for (const json::Object* part : parts) {
    auto name = part_name(*part);
    if (!name) {
      return std::unexpected(std::move(name.error()));
    }
    const bool continues = flag(*part, "continues");
    auto option_objects = options(*part);
    if (!option_objects) {
      return std::unexpected(std::move(option_objects.error()));
    }
    PartPlan part_plan;
    for (const json::Object& option : *option_objects) {
      auto planned = planned_option(option);
      if (!planned) {
        return std::unexpected(std::move(planned.error()));
      }
      part_plan.options.push_back(std::move(*planned));
    }
    part_plan.trim_start = number(*part, "trim_start");
    // The two lists grow together: the same position in add_scene.parts and plan.parts describes
    // the same part, so a part must be added to both or to neither.
    plan.add_scene.parts.push_back({.name = std::move(*name), .continues = continues});
    plan.parts.push_back(std::move(part_plan));
  }
  plan.add_scene.index = index(object);
  plan.add_scene.title = optional_text(object, "title");
  plan.add_scene.script = optional_text(object, "script");
  plan.add_scene.notes = optional_text(object, "notes");
  plan.add_scene.duration = number(object, "duration");
  return plan;
}

ToolResult<std::vector<ScenePlan>> planned_scenes(const json::Object& object) {
  const json::Value* value = object.find("scenes");
  const json::Array* list = value != nullptr ? value->if_array() : nullptr;
  // An empty list is refused here, unlike in planned_lines, where it gives an empty result.
  if (list == nullptr || list->empty()) {
    return std::unexpected(ToolError("\"scenes\" is required and must be a list of scenes"));
  }
  return each_object<ScenePlan>("scenes", *list, [](const json::Object& scene, std::size_t p) {
    return at("scenes", p, planned_scene(scene));
  });
}

namespace recording {

// With a start of 5, three lines get the places 5, 6 and 7; without a start their index stays
// empty.
ToolResult<std::vector<RecordingOp>> planned_lines(const json::Object& object,
                                                   std::optional<std::uint64_t> start) {
  const json::Value* value = object.find("lines");
  const json::Array* list = value != nullptr ? value->if_array() : nullptr;
  if (list == nullptr) {
    return std::unexpected(ToolError("\"lines\" must be a list of lines"));
  }
  return each_object<RecordingOp>(
      "lines", *list, [&](const json::Object& line, std::size_t p) -> ToolResult<RecordingOp> {
        auto words = at("lines", p, text(line, "text"));
        if (!words) {
          return std::unexpected(std::move(words.error()));
        }
        // The message can say that nothing was added because this function only builds a list,
        // which is dropped on failure.
        if (blank(*words)) {
          return std::unexpected(
              ToolError(fmt::format("lines[{}] has no words to read; nothing was added", p)));
        }
        std::optional<std::uint64_t> place;
        if (start) {
          constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
          // Comparing with the room left avoids a sum that wraps round to a small place. With a
          // start two below the largest value, position 2 still fits exactly and position 3 is
          // held at the largest.
          place = p > largest - *start ? largest : *start + p;
        }
        return RecordingOp::AddLine{.index = place,
                                    .text = std::move(*words),
                                    .title = optional_text(line, "title"),
                                    .direction = optional_text(line, "direction")};
      });
}

}  // namespace recording

}  // namespace corvalen::tools
