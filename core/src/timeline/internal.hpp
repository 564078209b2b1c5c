#pragma once

// Pieces shared by the timeline reader, the old-format converters and the edit operations.

#include <cmath>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen::timeline_detail {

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
