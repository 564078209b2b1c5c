#pragma once

// Unicode helpers shared by the model. Case mapping goes through ICU with the root locale, never
// the process locale; ASCII folding is its own helper because some comparisons must ignore
// every non-ASCII letter.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

namespace text {

// The value of a hexadecimal digit in either letter case, or -1.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// One step of UTF-8 decoding: the code point, or nothing when the bytes are ill-formed, and how
// many bytes the step covers. An ill-formed step covers exactly one maximal subpart, so that each
// one becomes one replacement character. Defined here so that the JSON module, which stands
// alone, decodes by the same rule.
struct Utf8Step {
  std::optional<char32_t> code_point;
  std::size_t length = 1;
};

// The step at `at`, which must lie inside `s`.
constexpr Utf8Step decode_utf8(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t trail_count = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) {
      second_low = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
      second_high = 0x9F;  // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) {
      second_low = 0x90;  // no overlong forms
    } else if (lead == 0xF4) {
      second_high = 0x8F;  // nothing above U+10FFFF
    }
  } else {
    return {std::nullopt, 1};
  }
  for (std::size_t i = 1; i <= trail_count; ++i) {
    if (at + i >= s.size()) {
      return {std::nullopt, i};
    }
    const unsigned char b = byte(at + i);
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (b < low || b > high) {
      return {std::nullopt, i};
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, trail_count + 1};
}

// Removes characters with the Unicode White_Space property from both ends.
std::string trim_white_space(std::string_view s);

// The full Unicode lower-case mapping (one character may map to several).
std::string to_lower(std::string_view s);

// The full Unicode upper-case mapping of the first character; the rest unchanged.
std::string upper_first(std::string_view s);

// A-Z to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Whether an HTTP header value can carry `s` as text: visible ASCII, space and tab only.
constexpr bool is_header_text(std::string_view s) {
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) {
      return false;
    }
  }
  return true;
}

// Whether `s` begins with a character that has the White_Space property.
bool starts_with_white_space(std::string_view s);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD. Runs of ASCII, most
// of any file, are passed over eight bytes at a time.
std::string lossy_utf8(std::string_view bytes);
bool is_utf8(std::string_view bytes);

// The bytes that "%XX" escapes stand for; nothing when a "%" lacks its two hexadecimal digits or
// the bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// The number that `s` writes in decimal digits alone, with at most one "+" before them (leading
// zeros allowed), when it fits 64 bits. No sign "-", no white space.
std::optional<std::uint64_t> unsigned_decimal(std::string_view s);

}  // namespace text

// The trimming rule of optional texts: absent stays absent; a present text loses its white space
// at both ends, and is absent when nothing is left.
std::optional<std::string> non_empty(std::optional<std::string_view> s);

}  // namespace corvalen
