#pragma once

// What a project's locks guard.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "corvalen/project.hpp"
#include "project/timeline_files.hpp"

namespace corvalen {

struct Project::Locks {
  std::mutex edits;
  Histories histories;                           // under `edits`
  project_detail::TimelineFiles timeline_files;  // under `edits`
  std::mutex recordings;

  // The free-name candidates found taken in a folder, kept while the folder's modification time
  // stays as it was; the most recently used last.
  struct TakenNames {
    std::string folder;
    std::string name;
    std::uint64_t modified = 0;
    std::vector<bool> taken;
  };
  static constexpr std::size_t taken_names_kept = 8;
  std::mutex names;
  std::vector<TakenNames> taken_names;  // under `names`
};

}  // namespace corvalen
