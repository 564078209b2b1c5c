#pragma once

// Unicode helpers shared by the model. Case mapping goes through ICU with the root locale, never
// the process locale; ASCII folding is its own helper because some comparisons must ignore
// every non-ASCII letter.

#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

namespace text {

// Removes characters with the Unicode White_Space property from both ends.
std::string trim_white_space(std::string_view s);

// The full Unicode lower-case mapping (one character may map to several).
std::string to_lower(std::string_view s);

// The full Unicode upper-case mapping of the first character; the rest unchanged.
std::string upper_first(std::string_view s);

// A-Z to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_utf8(std::string_view bytes);

}  // namespace text

// The trimming rule of optional texts: absent stays absent; a present text loses its white space
// at both ends, and is absent when nothing is left.
std::optional<std::string> non_empty(std::optional<std::string_view> s);

}  // namespace corvalen
