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

// An empty file that this call created at a project path, opened for filling.
class ReservedFile {
 public:
  // Creates the file beneath `root` for writing, where nothing may stand yet, never following a
  // link on the way.
  static IoResult<ReservedFile> create(const std::filesystem::path& root, std::string_view path);

  [[nodiscard]] int fd() const { return file_.get(); }
  // Closes the descriptor; the file stays.
  IoResult<void> close();

 private:
  ReservedFile(Fd folder, Fd file) : folder_(std::move(folder)), file_(std::move(file)) {}

  Fd folder_;
  Fd file_;
};

}  // namespace corvalen::import
