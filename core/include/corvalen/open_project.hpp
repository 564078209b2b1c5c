#pragma once

// A project folder opened on disk: its canonical root and the shared `Project` over it. Copies
// share one `Project`, so its locks and histories are common to everyone who holds one.

#include <filesystem>
#include <memory>

#include "corvalen/host.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/project.hpp"

namespace corvalen {

struct OpenProject {
  std::filesystem::path root;  // canonical: absolute, every link resolved
  std::shared_ptr<Project> project;

  // Opens the folder with its baseline files: the pending-review baselines in `reviews_folder`,
  // the seen baselines in the folder "seen" beside it (both created when missing). Nothing is
  // read from them until first use.
  static IoResult<OpenProject> open_keeping_reviews(const std::filesystem::path& folder,
                                                    const std::filesystem::path& reviews_folder);
  // Opens the folder with both baseline sets in memory only.
  static IoResult<OpenProject> open(const std::filesystem::path& folder);

  // The short project record: name and root, every flag false, nothing else.
  [[nodiscard]] ProjectInfo info() const;

  // The name of a project's baseline file in both baseline folders: the 64-bit FNV-1a hash of
  // the root text in 16 lower-case hexadecimal digits, then ".json".
  static std::string baseline_file_name(std::string_view root_text);
};

}  // namespace corvalen
