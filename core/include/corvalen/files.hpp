#pragma once

// Plain file work outside any project, for the program's own small files (the configuration
// folder's): reading one whole, writing a buffer whole to a descriptor, and flushing a folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/io_error.hpp"

namespace corvalen::files {

// The whole content of the regular file at `path` (a final link is followed); none when nothing
// is there. A folder or anything else that is not a regular file is an error.
IoResult<std::optional<std::string>> read(const std::filesystem::path& path);

// Writes all of `bytes`, retrying interrupted writes; a write that accepts nothing fails with
// "failed to write whole buffer".
IoResult<void> write_all(int fd, std::string_view bytes);

// Flushes the folder `path` beneath the folder open at `dir` (AT_FDCWD for a plain path) to the
// disk, so the names just made, renamed or removed in it survive a power cut. A file system that
// cannot flush folders is no failure.
IoResult<void> flush_folder(int dir, const char* path = ".");

}  // namespace corvalen::files
