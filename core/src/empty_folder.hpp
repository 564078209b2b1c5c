#pragma once

// Taking back a folder that an operation made, without the check-then-delete race of a store's
// `remove`, which empties a folder tree: a file that another caller puts into the folder in the
// meantime must never go with it.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "corvalen/disk.hpp"
#include "corvalen/paths.hpp"

namespace corvalen {

// Removes the folder at a project path under `root` only if it is empty, in one step beneath its
// parent's descriptor (a folder that is not empty, or a link, stays). Answers whether it was
// removed.
inline bool remove_if_empty(const std::filesystem::path& root, std::string_view folder) {
  if (folder.empty()) {
    return false;
  }
  const auto parent = DiskStore::open_folder(root, paths::parent(folder));
  const std::string name = paths::file_name(folder);
  return parent && ::unlinkat(parent->get(), name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace corvalen
