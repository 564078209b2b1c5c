#pragma once

// The folders from a tree walk's first folder down to the one being worked on. Each folder is
// opened beneath its parent without following a link, so nothing is resolved from the root again
// however deep the walk goes, and at most `max_open` of them stay open: one closed to keep within
// the bound is opened again from the nearest open folder above it, by name, and must still be
// the folder it was.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "corvalen/fd.hpp"
#include "corvalen/io_error.hpp"

namespace corvalen::disk {

class FolderTrail {
 public:
  static constexpr std::size_t max_open = 24;

  // Starts at `first`, a folder opened for reading; `shown` names it in messages.
  FolderTrail(Fd first, std::string shown);

  [[nodiscard]] std::size_t depth() const { return folders_.size(); }
  // The descriptor of the deepest folder, opened again when it was closed.
  IoResult<int> top();
  // Goes into the folder `name` of the deepest one; `listed` is its status as its listing read
  // it, if the caller has it. Nothing changes when it fails (gone, no longer a folder, a link).
  IoResult<void> enter(const std::string& name, const struct stat* listed = nullptr);
  // Back to the folder above; never past the first.
  void leave();

 private:
  struct Folder {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    Fd fd;
  };

  void keep_within_bound();

  std::vector<Folder> folders_;
  // The folder last left, kept open so that its parent, if closed, opens again through "..".
  Fd left_;
  std::size_t open_ = 0;
  std::size_t lowest_open_ = 1;  // no folder above this one, besides the first, is open
  std::string shown_;
};

// Every name in the folder open at `dir` (for reading, not read from before) other than "." and
// "..", with the type the listing gives (DT_UNKNOWN where the file system does not tell).
struct Named {
  std::string name;
  unsigned char type;
};
IoResult<std::vector<Named>> read_names(int dir);

// Opens the folder `name` beneath `dir` for reading, never through a link.
int open_folder(int dir, const char* name);

}  // namespace corvalen::disk
