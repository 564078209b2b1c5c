/*
 * Turns the words "history" and "ambient" into a page kind, whatever their ASCII case or
 * surrounding white space, and a kind back into its lower-case word.
 */
#include "corvalen/page_kind.hpp"

#include <string>

#include "corvalen/text.hpp"

namespace corvalen::page {

std::optional<Kind> Kind::parse(std::string_view text) {
  const std::string word = text::trim_white_space(text);
  if (text::ascii_iequals(word, "history")) {
    return Kind::History;
  }
  if (text::ascii_iequals(word, "ambient")) {
    return Kind::Ambient;
  }
  return std::nullopt;
}

std::string_view Kind::name() const {
  return value_ == History ? "history" : "ambient";
}

}  // namespace corvalen::page
