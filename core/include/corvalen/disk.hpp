#pragma once

// The store over a real folder on disk, and the security boundary of the program: agents name the
// paths, and a project folder can come from anywhere. No operation leaves the folder through a
// symbolic link or reaches into a folder through one; a link to a regular file inside the project
// is followed for reading and replaced, never written through, on writing.
//
// Every path is resolved from a descriptor of the root, one part at a time, with
// `openat`-family calls that never follow a link, so a folder swapped for a link between two
// steps cannot redirect a call, and moving the project folder after opening changes nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/fd.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/store.hpp"

namespace corvalen {

class DiskStore final : public Store {
 public:
  // Opens the folder at its canonical path (links and "." or ".." resolved), which becomes the
  // root.
  static IoResult<std::shared_ptr<DiskStore>> open(const std::filesystem::path& folder);

  ~DiskStore() override;

  // The absolute, canonical path of the folder as it was when opened.
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  [[nodiscard]] std::optional<PathKind> kind(std::string_view path) const override;
  [[nodiscard]] IoResult<std::vector<DirEntry>> read_dir(std::string_view path) const override;
  [[nodiscard]] IoResult<std::vector<std::string>> names(std::string_view path) const override;
  [[nodiscard]] IoResult<BoundedRead> read_at_most(std::string_view path,
                                                   std::uint64_t limit) const override;
  [[nodiscard]] IoResult<TimedRead> read_timed(std::string_view path,
                                               std::uint64_t limit) const override;
  IoResult<void> write(std::string_view path, std::string_view bytes) override;
  IoResult<void> create_dir_all(std::string_view path) override;
  IoResult<void> rename(std::string_view from, std::string_view to) override;
  IoResult<void> copy(std::string_view from, std::string_view to) override;
  IoResult<void> remove(std::string_view path) override;
  [[nodiscard]] IoResult<void> walk(std::string_view path, const WalkOptions& options,
                                    const WalkVisitor& visit) const override;
  [[nodiscard]] std::optional<std::uint64_t> modified(std::string_view path) const override;

  // The on-disk path of a project path under `root`, after checking every existing part: a link
  // before the last part is refused; a final link is refused when `follow_last` is set and it does
  // not lead to a regular file inside the project. Missing parts pass. The answer is a path, so a
  // caller that opens it later must expect it to have changed meanwhile.
  static IoResult<std::filesystem::path> inside(const std::filesystem::path& root,
                                                std::string_view path, bool follow_last);

  // The regular file at a project path under `root`, opened for reading after the walk of
  // `inside` that follows a final link, so that what is read is what was checked, however the
  // path changes afterwards.
  static IoResult<Fd> open_file(const std::filesystem::path& root, std::string_view path);
  // The folder at a project path under `root`, opened for reading without following any link.
  static IoResult<Fd> open_folder(const std::filesystem::path& root, std::string_view path);

  // Whether the link at `link` (an on-disk path) resolves to a regular file inside `root`.
  static bool links_to_inner_file(const std::filesystem::path& root,
                                  const std::filesystem::path& link);

  // The project path of an on-disk path inside `root` (compared part by part), or nothing; `root`
  // itself gives the empty path.
  static std::optional<std::string> relative(const std::filesystem::path& root,
                                             const std::filesystem::path& path);

 private:
  class WriteLocks;

  DiskStore(std::filesystem::path root, Fd root_fd);

  // The root of a static operation on `path`, opened from its canonical path once the path is
  // checked.
  static IoResult<Fd> open_root(const std::filesystem::path& root, std::string_view path);

  std::filesystem::path root_;
  Fd root_fd_;
  // Writes of one target take turns within the store, and the folders written into are cleared
  // once of the temporary files of writers that no longer run.
  std::unique_ptr<WriteLocks> write_locks_;
};

// Copies a file, a link (its target text unchanged) or a folder tree from `source` to `target`,
// which must not exist. Only regular files are copied as files; a pipe, socket or device is
// refused. The first failure stops the copy, and what was copied stays.
IoResult<void> copy_recursive(const std::filesystem::path& source,
                              const std::filesystem::path& target);

}  // namespace corvalen
