#pragma once

// What timeline and recording storage share: a timeline or recording is a folder named by its
// path, its own file is the "metadata.json" inside it, and a new one gets an id made from its path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvalen/paths.hpp"
#include "corvalen/project.hpp"
#include "corvalen/store.hpp"
#include "corvalen/text.hpp"

namespace corvalen::storage {

inline constexpr std::string_view own_file_name = "metadata.json";

// The folder's own "metadata.json" ("metadata.json" alone for the project folder).
inline std::string own_file(std::string_view folder) {
  return paths::join(folder, own_file_name);
}

// File bytes as text, invalid UTF-8 replaced by U+FFFD; valid text (nearly always) is taken as
// it is, without a copy.
inline std::string as_text(std::string bytes) {
  return text::is_utf8(bytes) ? std::move(bytes) : text::lossy_utf8(bytes);
}

// The bytes of a folder's own file, refused as too large above `Project::metadata_limit` without
// being read whole.
inline ProjectResult<std::string> read_own_file(const Store& store, std::string_view folder) {
  std::string path = own_file(folder);
  auto read = store.read_at_most(path, Project::metadata_limit);
  if (!read) {
    return std::unexpected(ProjectError::from(read.error()));
  }
  if (const auto* over = std::get_if<OverLimit>(&*read)) {
    return std::unexpected(
        ProjectError(ProjectError::TooLarge{std::move(path), over->size, Project::metadata_limit}));
  }
  return std::move(std::get<std::string>(*read));
}

// The folder a caller's path names: the path itself, or the folder of the "metadata.json" it ends
// in. Something must be there; whether it is a timeline or recording is the caller's test.
inline ProjectResult<std::string> folder_behind(const Store& store, std::string_view path) {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(std::move(normal.error())));
  }
  std::string folder =
      paths::file_name(*normal) == own_file_name ? paths::parent(*normal) : std::move(*normal);
  if (!store.kind(folder)) {
    return std::unexpected(ProjectError(ProjectError::NotFound{std::move(folder)}));
  }
  return folder;
}

// "<prefix>-" and eight lower-case hexadecimal digits of the djb2 hash of the folder's path, so
// the id of a new timeline or recording follows from where it was made.
inline std::string own_id(std::string_view prefix, std::string_view folder) {
  std::uint32_t hash = 5381;
  for (const char c : folder) {
    hash = hash * 33 + static_cast<unsigned char>(c);
  }
  return fmt::format("{}-{:08x}", prefix, hash);
}

}  // namespace corvalen::storage
