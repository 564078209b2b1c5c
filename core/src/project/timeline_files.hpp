#pragma once

// The timeline files that edits, undos and redos last read or wrote, each with the timeline its
// bytes hold, so that the next step on an unchanged file need not parse it again, and need not
// write again the scenes it leaves alone. Parsing is a pure function of the bytes, so a
// remembered timeline stands for the file only when the file's bytes, read anew every time,
// equal the remembered ones: a change made outside the program is always seen. Otherwise it
// still tells which scenes the change left alone, to be shared rather than read and written
// again. Guarded by the edits lock.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/timeline.hpp"
#include "timeline/internal.hpp"

namespace corvalen::project_detail {

// A timeline file: its bytes (with where its scenes lie when the program wrote them) and the
// timeline that `Timeline::parse` gives for them.
struct TimelineFile {
  timeline_detail::FileText file;
  Timeline timeline;
};

class TimelineFiles {
 public:
  // Files remembered at most; the least recently used one goes first.
  static constexpr std::size_t capacity = 8;

  // Takes out what is remembered for the folder, whatever bytes the file now holds.
  std::optional<TimelineFile> take(std::string_view folder) {
    const auto it = find(folder);
    if (it == entries_.end()) {
      return std::nullopt;
    }
    std::optional<TimelineFile> file = std::move(it->file);
    entries_.erase(it);
    return file;
  }

  // Remembers the folder's file. Its timeline must be exactly what `Timeline::parse` gives for
  // its bytes (after invalid UTF-8 is replaced), and the bytes' "type" must read as "timeline".
  void remember(std::string_view folder, TimelineFile file) {
    if (const auto it = find(folder); it != entries_.end()) {
      entries_.erase(it);
    } else if (entries_.size() >= capacity) {
      entries_.erase(entries_.begin());
    }
    entries_.push_back({std::string(folder), std::move(file)});
  }

 private:
  struct Entry {
    std::string folder;
    TimelineFile file;
  };

  std::vector<Entry>::iterator find(std::string_view folder) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& entry) { return entry.folder == folder; });
  }

  std::vector<Entry> entries_;  // least recently used first
};

}  // namespace corvalen::project_detail
