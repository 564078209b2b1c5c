#pragma once

// Reading a window command's arguments: each is a member of the argument object under its key,
// read by the JSON rules of its type. A refusal names the key, the command and the reader's
// message, and comes before any work.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "corvalen/json.hpp"

namespace corvalen::command_args {

// "invalid argument `key` of command `command`: " and the reader's message.
std::string refusal(std::string_view command, std::string_view key, std::string_view message);

// The member `key` of `args` read with `reader` (json::Value to json::Read<T>). A missing member
// is given to the reader as null when `absent_is_null`, so optional readers take it as absent.
template <typename Reader>
auto read(const json::Value& args, std::string_view key, std::string_view command, Reader reader,
          bool absent_is_null = false)
    -> std::expected<typename decltype(reader(std::declval<const json::Value&>()))::value_type,
                     std::string> {
  const json::Object* object = args.if_object();
  const json::Value* member = object != nullptr ? object->find(key) : nullptr;
  if (member == nullptr && !absent_is_null) {
    return std::unexpected(refusal(command, key, json::missing_field(key)));
  }
  static const json::Value null;
  auto value = reader(member != nullptr ? *member : null);
  if (!value) {
    return std::unexpected(refusal(command, key, value.error()));
  }
  return std::move(*value);
}

inline std::expected<std::string, std::string> text(const json::Value& args, std::string_view key,
                                                    std::string_view command) {
  return read(args, key, command, json::read_string);
}

}  // namespace corvalen::command_args
