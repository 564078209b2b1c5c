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

// A new file for a project path, opened for filling, that this call alone made. Where the file
// system allows it stands at its path only once closed, so a copy cut short leaves nothing;
// elsewhere it stands there, hidden under the path's own name, from the start.
class ReservedFile {
 public:
  // Makes the file in the folder of `path` beneath `root`, never following a link on the way.
  static IoResult<ReservedFile> create(const std::filesystem::path& root, std::string_view path);

  [[nodiscard]] int fd() const { return file_.get(); }
  // Gives the file its path, which fails when something else stands there by now, and closes
  // the descriptor.
  IoResult<void> close();

 private:
  ReservedFile(Fd folder, Fd file, std::string name, bool unnamed)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        name_(std::move(name)),
        unnamed_(unnamed) {}

  Fd folder_;
  Fd file_;
  std::string name_;
  bool unnamed_;
};

}  // namespace corvalen::import
