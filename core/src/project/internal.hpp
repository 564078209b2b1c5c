#pragma once

// Helpers shared by the parts of the project module.

#include <string_view>

namespace corvalen::project_detail {

// Whether `path` is `folder` or lies below it; everything lies below the project folder "".
inline bool at_or_below(std::string_view path, std::string_view folder) {
  if (folder.empty()) {
    return true;
  }
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace corvalen::project_detail
