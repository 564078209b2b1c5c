/*
 * Builds small JSON schema objects: typed() sets the type and any description, and the public
 * builders either return that as it is or add their bounds, allowed values or item schema before
 * it becomes a json::Value. The calls share no state.
 */
#include "tools/shapes.hpp"

#include <string>

namespace corvalen::tools::shape {

namespace {

json::Object typed(std::string_view type, std::string_view description) {
  json::Object out;
  out.set("type", type);
  if (!description.empty()) {
    out.set("description", description);
  }
  return out;
}

}  // namespace

json::Value string(std::string_view description) {
  return typed("string", description);
}

json::Value boolean(std::string_view description) {
  return typed("boolean", description);
}

json::Value integer(std::string_view description, std::uint64_t minimum,
                    std::optional<std::uint64_t> maximum) {
  json::Object out = typed("integer", description);
  out.set("minimum", minimum);
  // Without a maximum the key is left out, so the schema states no upper bound; a minimum of 1 and
  // a maximum of 50 write both keys.
  if (maximum) {
    out.set("maximum", *maximum);
  }
  return out;
}

json::Value number(std::string_view description, json::Value minimum) {
  json::Object out = typed("number", description);
  out.set("minimum", std::move(minimum));
  return out;
}

// A choice is a string schema whose enum array keeps the order of `values`, repeats included.
json::Value one_of(std::string_view description, std::initializer_list<std::string_view> values) {
  json::Object out = typed("string", description);
  json::Array names;
  for (std::string_view value : values) {
    names.emplace_back(value);
  }
  out.set("enum", std::move(names));
  return out;
}

json::Value list(std::string_view description, json::Value items,
                 std::optional<std::uint64_t> min_items) {
  json::Object out = typed("array", description);
  out.set("items", std::move(items));
  if (min_items) {
    out.set("minItems", *min_items);
  }
  return out;
}

}  // namespace corvalen::tools::shape
