#pragma once

// What another process of the test has open, as /proc shows it.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace corvalen::testing {

// Whether the process holds a descriptor of something inside `folder` (not of the folder itself),
// such as a file it is filling there, named or not.
inline bool holds_file_in(pid_t pid, const std::filesystem::path& folder) {
  const std::string inside = folder.string() + "/";
  std::error_code gone;
  const auto descriptors = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& item : std::filesystem::directory_iterator(descriptors, gone)) {
    const auto target = std::filesystem::read_symlink(item.path(), gone);
    if (!gone && target.string().starts_with(inside)) {
      return true;
    }
  }
  return false;
}

}  // namespace corvalen::testing
