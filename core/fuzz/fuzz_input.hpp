#pragma once

// What the fuzz targets share: the input as text, split where a target reads two things, and a
// failed property as a crash the fuzzer reports.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace corvalen::fuzzing {

inline void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first NUL and the text after it (empty without one).
inline std::pair<std::string_view, std::string_view> split_at_nul(std::string_view text) {
  const auto nul = text.find('\0');
  if (nul == std::string_view::npos) {
    return {text, {}};
  }
  return {text.substr(0, nul), text.substr(nul + 1)};
}

}  // namespace corvalen::fuzzing
