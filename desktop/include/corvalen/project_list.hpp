#pragma once

// The project list's content: one record per remembered root with its manifest, status, change
// marks and activity, and the content fingerprint that decides when a project counts as active.
// The application state caches and serves it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/activity.hpp"
#include "corvalen/bytes_cache.hpp"
#include "corvalen/host.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/page_list.hpp"
#include "corvalen/shown.hpp"

namespace corvalen::project_list {

// What one computation of the list leaves for the next, so that pages and timelines whose files
// did not change are neither parsed nor written out and hashed again: the timelines the pages
// showed, by their files' bytes, the outline of each page, by its bytes, and the content digest of
// each timeline's text. Each is bounded by `max_bytes` of the bytes and texts it is keyed by.
struct Memo {
  static constexpr std::size_t max_bytes = 8 << 20;

  ShownTimelines timelines{max_bytes};
  PageOutlines outlines{max_bytes};
  BytesCache<std::string> digests{max_bytes};
};

// The FNV-1a hash of the listing's content as 16 hex digits, and the newest modification time it
// saw. Which option a part selects is left out, so choosing one is not activity.
struct Fingerprint {
  std::string text;
  std::optional<std::uint64_t> newest;
};
// Timeline digests come from `digests` where it holds the timeline's text, and are kept there.
Fingerprint fingerprint(const Listing& listing, const Store& store,
                        BytesCache<std::string>& digests);

// The first status component, in page order, whose text is not blank.
std::optional<std::string> status(const Listing& listing);

// Updates the root's mark in `marks` for a project whose content now has `print`.
Mark next_mark(const Mark* stored, const Fingerprint& print, std::uint64_t now);

// One root's record. `open` is used when it is the project open in the window (its live seen
// baselines count); other roots are opened with the reviews folder of `config_dir`.
ProjectInfo describe(const std::string& root, const std::optional<OpenProject>& open,
                     const std::filesystem::path& config_dir, Activity& marks, std::uint64_t now,
                     Memo& memo);

// The whole list in list order; activity.json in `config_dir` is rewritten when a mark changed.
std::vector<ProjectInfo> compute(const std::vector<std::string>& roots,
                                 const std::optional<OpenProject>& open,
                                 const std::filesystem::path& config_dir, std::uint64_t now,
                                 Memo& memo);

// Milliseconds since 1970 now; 0 before 1970.
std::uint64_t now_ms();

}  // namespace corvalen::project_list
