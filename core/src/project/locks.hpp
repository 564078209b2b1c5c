#pragma once

// What a project's locks guard.

#include <mutex>

#include "corvalen/project.hpp"
#include "project/timeline_files.hpp"

namespace corvalen {

struct Project::Locks {
  std::mutex edits;
  Histories histories;                           // under `edits`
  project_detail::TimelineFiles timeline_files;  // under `edits`
  std::mutex recordings;
};

}  // namespace corvalen
