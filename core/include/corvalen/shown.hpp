#pragma once

// What a page shows: the unit that the change marks compare, that is recorded as seen, and that
// the activity fingerprint hashes. A Markdown page shows its own text and the timelines its video
// and scenes blocks play; a timeline folder listed as a page shows that timeline.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/bytes_cache.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {

struct Shown {
  // The page's own path, or the folder path of a timeline it shows.
  std::string path;
  // The page's Markdown as read, or the timeline as `Timeline::to_json` writes it, so that the
  // file's own formatting and version do not count as changes.
  std::string text;
  // The loaded timeline of a timeline item; none for the page item.
  std::optional<Timeline> timeline;

  friend bool operator==(const Shown&, const Shown&) = default;
};

// What a listing reads of a Markdown page's blocks: the timeline folders its video and scenes
// blocks name, each once in page order, and its first status text that is not blank.
struct PageOutline {
  std::vector<std::string> timelines;
  std::optional<std::string> status;
};

// What a run over several pages shows, each item once: pages that show the same timeline read it
// once and share its item, which each of them names by its position in `items`.
struct ShownItems {
  std::vector<Shown> items;
  // By item, when its file was last modified as `Store::modified` tells it: a page's file as its
  // text was read, a timeline's folder.
  std::vector<std::optional<std::uint64_t>> modified;
  // By item, the outline of a page item; none for a timeline item.
  std::vector<std::shared_ptr<const PageOutline>> outlines;
  // The position in `items` of each timeline read so far, by folder path (none: it shows
  // nothing).
  std::map<std::string, std::optional<std::size_t>, std::less<>> timelines;
};

// A timeline file as a listing shows it: its timeline and the text `Timeline::to_json` writes.
struct ShownTimeline {
  Timeline timeline;
  std::string text;
};

// What listings made of the timeline files they read, by the files' bytes, so that a file read
// again unchanged is neither parsed nor written out again.
using ShownTimelines = BytesCache<ShownTimeline>;

// What listings made of the pages they read, by the page's folder, a 0 byte and its text (the
// folder decides which timelines its blocks name), so that a page read again unchanged is not
// parsed again.
using PageOutlines = BytesCache<PageOutline>;

namespace shown {

// The (path, text) pair of each item, in order.
std::vector<std::pair<std::string, std::string>> texts(const std::vector<Shown>& items);

// Whether the item differs from what the user last saw, `baseline` being the seen text of its
// path (none when nothing was seen there). A timeline whose only change is which option its
// parts select is unchanged.
bool changed(const Shown& item, const std::string* baseline);

// The timeline as `Timeline::to_json` writes it with no part selecting an option: its content
// apart from the user's choices.
std::string content_json(const Timeline& timeline);

}  // namespace shown

}  // namespace corvalen
