/*
 * Copies files and folders, named by their paths on disk, into one folder of the open project and
 * answers the project paths they were given. import_sources normalizes the target folder once,
 * then import_one takes each source in order: it picks a free path, stats the source, maps the
 * path to the disk and copies. The first failure ends the run with its text, and sources copied
 * before it stay in the project.
 */
#include <sys/stat.h>

#include <fmt/format.h>

#include "corvalen/commands.hpp"
#include "corvalen/disk.hpp"
#include "corvalen/import.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/text.hpp"

namespace corvalen::commands {

namespace {

namespace fs = std::filesystem;

// The last component of a source path; empty when it is no name ("/", "..").
std::string source_name(std::string_view source) {
  // Trailing "/" and "/." can alternate, hence the loop: "/a/b/./" becomes "/a/b/.", then "/a/b",
  // which gives "b". A plain "/" shrinks to nothing and gives the empty name.
  while (true) {
    if (source.ends_with('/')) {
      source.remove_suffix(1);
    } else if (source.ends_with("/.")) {
      source.remove_suffix(2);
    } else {
      break;
    }
  }
  const auto slash = source.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? source : source.substr(slash + 1);
  if (last == "." || last == "..") {
    return {};
  }
  return text::lossy_utf8(last);
}

// Whether `folder` (a source folder) holds `place`, or is it: copying it there would never end.
bool holds(const fs::path& folder, const fs::path& place) {
  std::error_code error;
  // Links are resolved on both sides, so a folder reached through a link is still recognized. The
  // place need not exist yet, hence the weak form for it. With folder /p and place /p/sub the
  // relative path exists and the answer is true; a path that cannot be resolved gives false.
  const fs::path outer = fs::canonical(folder, error);
  if (error) {
    return false;
  }
  const fs::path inner = fs::weakly_canonical(place, error);
  return !error && DiskStore::relative(outer, inner).has_value();
}

std::expected<std::string, std::string> import_one(const OpenProject& open,
                                                   const std::string& source,
                                                   const std::string& folder) {
  auto target = open.project->free_path(folder, source_name(source));
  if (!target) {
    return std::unexpected(said(target.error()));
  }
  struct stat st {};
  // stat follows links, so a link to a folder is copied through the folder branch below.
  if (::stat(source.c_str(), &st) != 0) {
    return std::unexpected(IoError::last_os_error().message);
  }
  auto on_disk = DiskStore::inside(open.root, *target, true);
  if (!on_disk) {
    return std::unexpected(on_disk.error().message);
  }
  if (S_ISDIR(st.st_mode)) {
    if (holds(source, on_disk->parent_path())) {
      return std::unexpected(
          fmt::format("{} cannot be imported into itself or a folder inside it", source));
    }
    if (auto copied = import::copy_dir(source, *on_disk); !copied) {
      return std::unexpected(copied.error().message);
    }
  } else if (auto copied = import::copy_file(source, *on_disk); !copied) {
    return std::unexpected(copied.error().message);
  }
  return std::move(*target);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> import_sources(
    const OpenProject& open, const std::vector<std::string>& sources, std::string_view folder) {
  auto normal = paths::normalize(folder);
  if (!normal) {
    return std::unexpected(normal.error().message());
  }
  std::vector<std::string> imported;
  imported.reserve(sources.size());
  for (const std::string& source : sources) {
    auto one = import_one(open, source, *normal);
    if (!one) {
      return std::unexpected(std::move(one.error()));
    }
    imported.push_back(std::move(*one));
  }
  return imported;
}

}  // namespace corvalen::commands
