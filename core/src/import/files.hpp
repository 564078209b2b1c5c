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
// elsewhere it stands there from the start. One dropped before it is closed goes again.
class ReservedFile {
 public:
  // Makes the file in the folder of `path` beneath `root`, never following a link on the way.
  static IoResult<ReservedFile> create(const std::filesystem::path& root, std::string_view path);

  ReservedFile(ReservedFile&&) = default;
  ReservedFile& operator=(ReservedFile&&) = delete;
  ~ReservedFile();

  [[nodiscard]] int fd() const { return file_.get(); }
  // Gives the file its path, which fails when something else stands there by now, closes the
  // descriptor and flushes the folder, so the file is there on the disk.
  IoResult<void> close();
  // Fills the file with the content and permission bits of the open file `source`, flushes it to
  // the disk, then closes it as `close` does.
  IoResult<void> copy_from(int source);

 private:
  ReservedFile(Fd folder, Fd file, std::string name, bool unnamed)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        name_(std::move(name)),
        unnamed_(unnamed) {}

  Fd folder_;
  Fd file_;  // open until closed
  std::string name_;
  bool unnamed_;
};

}  // namespace corvalen::import
