#pragma once

// Tests of eight bytes at once, for the long runs of plain text in JSON strings.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvalen::json::words {

inline constexpr std::uint64_t ones = 0x0101010101010101;
inline constexpr std::uint64_t high_bits = 0x8080808080808080;

// The eight bytes of `s` from `at`, which must leave eight.
inline std::uint64_t load(std::string_view s, std::size_t at) {
  std::uint64_t word = 0;
  std::memcpy(&word, s.data() + at, sizeof word);
  return word;
}

// Whether any byte of `word` is below `n` (at most 0x80). Such a byte sets its high bit in
// (word - n) & ~word; a borrow carries into a higher byte only from a byte below `n` itself, so
// the answer is exact.
constexpr bool any_below(std::uint64_t word, std::uint64_t n) {
  return ((word - ones * n) & ~word & high_bits) != 0;
}

// Whether any byte of `word` must be escaped in a JSON string: a control character, a quote or a
// backslash.
constexpr bool any_to_escape(std::uint64_t word) {
  return any_below(word, 0x20) || any_below(word ^ (ones * '"'), 1) ||
         any_below(word ^ (ones * '\\'), 1);
}

}  // namespace corvalen::json::words
