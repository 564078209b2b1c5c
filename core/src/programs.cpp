/*
 * Looks up a program's file: a non-empty override variable decides first, then the folders of PATH
 * in their order, then a list of further folders. The short `find` passes the process environment
 * and `fixed_folders` to the longer one, which takes both as arguments and so works with any
 * environment function. The first regular file wins; the result is nothing when no folder holds
 * one.
 */
#include "corvalen/programs.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace corvalen::programs {

namespace {

bool names_regular_file(const std::filesystem::path& path) {
  // `stat` follows symbolic links, so a link to a regular file counts, while a folder does not.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Split at every ":"; an empty entry stays and means the current working folder.
std::vector<std::string> search_path(const std::string& value) {
  std::vector<std::string> folders;
  std::string::size_type start = 0;
  while (true) {
    const auto colon = value.find(':', start);
    if (colon == std::string::npos) {
      folders.push_back(value.substr(start));
      return folders;
    }
    folders.push_back(value.substr(start, colon - start));
    start = colon + 1;
  }
}

}  // namespace

std::optional<std::string> process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::filesystem::path> find(std::string_view override_variable,
                                          std::string_view program) {
  return find(process_environment, fixed_folders, override_variable, program);
}

std::optional<std::filesystem::path> find(const Environment& environment,
                                          std::span<const std::string_view> after_path,
                                          std::string_view override_variable,
                                          std::string_view program) {
  // An override is returned as it stands, without a look at the disk, and an empty one counts as
  // unset.
  if (auto named = environment(std::string(override_variable)); named && !named->empty()) {
    return std::filesystem::path(*named);
  }
  std::vector<std::string> folders;
  if (const auto path = environment("PATH")) {
    folders = search_path(*path);
  }
  folders.insert(folders.end(), after_path.begin(), after_path.end());
  for (const auto& folder : folders) {
    // With an empty folder the candidate is the bare program name, which `stat` resolves against
    // the current working folder.
    auto candidate = std::filesystem::path(folder) / program;
    if (names_regular_file(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace corvalen::programs
