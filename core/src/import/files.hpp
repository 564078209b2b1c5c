#pragma once

// The file-level work of media import, on descriptors so that no link is followed where the
// program writes: opening sources, copying folder trees, and making the new file exclusively so
// that two imports never take the same name. File content is copied by `disk::copy_file`.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "corvalen/fd.hpp"
#include "corvalen/io_error.hpp"

namespace corvalen::import {

// Opens `name` beneath the folder `dir` for reading, following links, and refuses anything but a
// regular file. `shown_as` names the file in the refusal.
IoResult<Fd> open_regular(int dir, const char* name, const std::filesystem::path& shown_as);

// Copies every entry of the folder `from` into the folder `to`, as `copy_dir` describes.
IoResult<void> copy_tree(int from, int to, const std::filesystem::path& shown_as);

// An empty file that this call reserved at a project path, opened for filling. `discard`
// deletes it again, unless something else has replaced it meanwhile.
class ReservedFile {
 public:
  // Opens the file beneath `root` for writing, never following a link on the way.
  static IoResult<ReservedFile> open(const std::filesystem::path& root, std::string_view path);

  [[nodiscard]] int fd() const { return file_.get(); }
  // Closes the descriptor; the file stays.
  IoResult<void> close();
  void discard();

 private:
  ReservedFile(Fd folder, std::string name, Fd file, dev_t device, ino_t inode)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        file_(std::move(file)),
        device_(device),
        inode_(inode) {}

  Fd folder_;
  std::string name_;
  Fd file_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace corvalen::import
