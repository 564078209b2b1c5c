#pragma once

// Pieces shared by the timeline reader, the old-format converters and the edit operations.

#include <cmath>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen::timeline_detail {

// The version-4 reader of one media option, kept keys included.
json::Read<MediaOption> read_media_option(const json::Value& v);
json::Read<std::vector<MediaOption>> read_media_options(const json::Value& v);

// `Timeline::parse` of a text already read as this value.
std::expected<Timeline, ParseError> from_value(json::Value value);

// Where one scene's object lies in a file text: bytes [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A timeline file's text, where each scene's object lies in it, and whether `Timeline::parse` of
// the text gives back the very timeline it was written from: one that is normalised, whose texts
// are valid UTF-8 and numbers finite, with no kept key that its record writes itself and no kept
// value nested deeper than the reader accepts. Only such a text can stand for its timeline.
struct FileText {
  std::string text;
  std::vector<Span> scenes{};
  bool reads_back = false;
};

// The text of `Timeline::to_json`. Given `before` and `before_file`, the text written from it
// (one that reads back), each scene that is one of `before`'s own (shared) or written alike to
// the scene at its index in `before` is copied from that text instead of being written again, so
// an edit of one scene costs little more than copying the file.
FileText write_file(const Timeline& timeline, const Timeline* before = nullptr,
                    const FileText* before_file = nullptr);

// Makes each scene of `read` that is written alike to `earlier`'s scene of the same id share that
// scene, so that a timeline parsed again after a change made elsewhere holds the scenes the
// change left alone only once, in memory and in its history.
void share_unchanged(Timeline& read, const Timeline& earlier);

// What `Timeline::parse` gives for `text` when it differs from `earlier_file`'s text (one that
// reads back as `earlier`) only inside the objects of a run of scenes: `earlier` with those
// scenes read from their new text, sharing all the others. Nothing when the difference reaches
// further or the new text there does not read as one or more scenes; the whole text must then
// be parsed.
std::optional<Timeline> reread_scenes(const Timeline& earlier, const FileText& earlier_file,
                                      std::string_view text);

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
