#pragma once

// The answers of the project operations that keep agents' writes for the user's review and
// record what the user has seen of a page.

#include <map>
#include <optional>
#include <string>

#include "corvalen/json.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {

// An agent's write of a text file.
struct Proposed {
  std::string path;     // the normalised path written
  bool review = false;  // the file now waits for the user to keep or revert the changes

  friend bool operator==(const Proposed&, const Proposed&) = default;
};

// What the user saw of a page the last time, answered as the page is seen again.
struct SeenPage {
  // Nothing was seen under the page's own path before.
  bool first = true;
  // The page's Markdown as last seen (Markdown pages only).
  std::optional<std::string> text;
  // The timelines the page shows as last seen, by timeline folder path; seen texts that do not
  // read as timelines are left out.
  std::map<std::string, Timeline> timelines;

  // {"first", "text" (when set), "timelines": {path: timeline}} with keys in byte order.
  [[nodiscard]] json::Value serialize() const;

  friend bool operator==(const SeenPage&, const SeenPage&) = default;
};

}  // namespace corvalen
