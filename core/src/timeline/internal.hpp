#pragma once

// Pieces shared by the timeline reader, the old-format converters and the edit operations.

#include <cmath>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen::timeline_detail {

// A record field whose value `reader` reads into `target`.
template <typename T, typename Reader>
json::Field into(std::string_view key, bool required, T& target, Reader reader) {
  return {key, required,
          [&target, reader](const json::Value& v) -> std::expected<void, std::string> {
            auto r = reader(v);
            if (!r) {
              return std::unexpected(std::move(r.error()));
            }
            target = std::move(*r);
            return {};
          }};
}

template <typename T, typename Reader>
json::Read<std::vector<T>> read_list(const json::Value& v, Reader read_one) {
  auto array = json::read_array(v);
  if (!array) {
    return std::unexpected(std::move(array.error()));
  }
  std::vector<T> out;
  out.reserve((*array)->size());
  for (const json::Value& element : **array) {
    auto item = read_one(element);
    if (!item) {
      return std::unexpected(std::move(item.error()));
    }
    out.push_back(std::move(*item));
  }
  return out;
}

// The version-4 reader of one media option, kept keys included.
json::Read<MediaOption> read_media_option(const json::Value& v);
json::Read<std::vector<MediaOption>> read_media_options(const json::Value& v);

// Seconds rounded to the millisecond, halves away from zero. A value so large that the product
// would overflow is already far coarser than a millisecond and stays as it is, so a file never
// receives an infinite length.
inline double round_to_millisecond(double seconds) {
  const double scaled = seconds * 1000.0;
  if (!std::isfinite(scaled)) {
    return seconds;
  }
  return std::round(scaled) / 1000.0;
}

}  // namespace corvalen::timeline_detail
