#pragma once

// What the page operations of the project module share: the pages' folder, which files are
// Markdown pages, and the stored manifest as it reads.

#include <string>
#include <string_view>
#include <utility>

#include "corvalen/errors.hpp"
#include "corvalen/manifest.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/store.hpp"

namespace corvalen::page_files {

inline constexpr std::string_view folder = "corvalen";

inline bool is_markdown(std::string_view name) {
  const std::string ext = paths::extension(name);
  return ext == "md" || ext == "markdown";
}

// The stored manifest: the default when the file cannot be read at all, a refusal when it can
// be read but is no manifest, so that nothing replaces a file someone is still fixing.
inline ProjectResult<page::Manifest> stored_manifest(const Store& store) {
  auto bytes = store.read(page::manifest_path());
  if (!bytes) {
    return page::Manifest{};
  }
  auto read = page::Manifest::read(*bytes);
  if (!read) {
    return std::unexpected(ProjectError(
        ProjectError::InvalidJson{std::string(page::manifest_path()), std::move(read.error())}));
  }
  return std::move(*read);
}

}  // namespace corvalen::page_files
