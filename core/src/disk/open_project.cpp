/*
 * Opens a folder as a project, either alone or together with stores that keep review data outside
 * it. Both ways open a DiskStore first, take the root from that store and then move the store into
 * the Project, so the root must be read before the move. The first failure is returned, and
 * folders already created by then stay. Files in the review stores are named by a hash of the
 * root's text, which lets many projects share one folder.
 */
#include "corvalen/open_project.hpp"

#include <cstdint>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvalen/disk.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

namespace {

std::string root_text(const std::filesystem::path& root) {
  return text::lossy_utf8(root.native());
}

// The last component of the root; the whole root when it has none (the file-system root).
std::string project_name(const std::filesystem::path& root) {
  // "/srv/demo" gives "demo", while "/" has an empty filename and gives "/".
  const std::filesystem::path last = root.filename();
  return text::lossy_utf8(last.empty() ? root.native() : last.native());
}

IoResult<void> make_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The returned bool is no use here, since it is also false when the folder already exists; only
  // the error code tells failure.
  if (error) {
    return std::unexpected(IoError::from_os(error.value()));
  }
  return {};
}

}  // namespace

std::string OpenProject::baseline_file_name(std::string_view root_text) {
  // 64-bit FNV-1a. The result names files on disk, so any change to it would leave existing ones
  // unfound.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : root_text) {
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and the
    // hash would differ between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}.json", hash);
}

IoResult<OpenProject> OpenProject::open(const std::filesystem::path& folder) {
  auto store = DiskStore::open(folder);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  std::filesystem::path root = (*store)->root();
  // Must come before the return below, which moves root away.
  std::string name = project_name(root);
  return OpenProject{std::move(root),
                     std::make_shared<Project>(std::move(*store), std::move(name))};
}

IoResult<OpenProject> OpenProject::open_keeping_reviews(
    const std::filesystem::path& folder, const std::filesystem::path& reviews_folder) {
  auto store = DiskStore::open(folder);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  std::filesystem::path root = (*store)->root();
  const std::string text = root_text(root);
  const std::string file = baseline_file_name(text);

  if (auto made = make_folder(reviews_folder); !made) {
    return std::unexpected(std::move(made.error()));
  }
  auto reviews_store = DiskStore::open(reviews_folder);
  if (!reviews_store) {
    return std::unexpected(std::move(reviews_store.error()));
  }
  Project project(std::move(*store), project_name(root),
                  Reviews(file, text, std::move(*reviews_store)));

  // The second store sits beside the first: "/data/reviews" leads to "/data/seen". A bare relative
  // "reviews" has no parent path, so the project then goes without it. Both stores use the same
  // file name.
  if (reviews_folder.has_parent_path()) {
    const std::filesystem::path seen_folder = reviews_folder.parent_path() / "seen";
    if (auto made = make_folder(seen_folder); !made) {
      return std::unexpected(std::move(made.error()));
    }
    auto seen_store = DiskStore::open(seen_folder);
    if (!seen_store) {
      return std::unexpected(std::move(seen_store.error()));
    }
    project = std::move(project).with_seen(Reviews(file, text, std::move(*seen_store)));
  }
  return OpenProject{std::move(root), std::make_shared<Project>(std::move(project))};
}

ProjectInfo OpenProject::info() const {
  ProjectInfo info;
  info.name = project->name();
  info.root = root_text(root);
  return info;
}

}  // namespace corvalen
