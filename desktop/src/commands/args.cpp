/*
 * Words the text a command is refused with when an argument is missing or does not read.
 */
#include "corvalen/command_args.hpp"

#include <fmt/format.h>

namespace corvalen::command_args {

std::string refusal(std::string_view command, std::string_view key, std::string_view message) {
  return fmt::format("invalid argument `{}` of command `{}`: {}", key, command, message);
}

}  // namespace corvalen::command_args
