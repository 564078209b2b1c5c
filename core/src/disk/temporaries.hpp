#pragma once

// The new files that writes and creations fill before renaming them to their names: unnamed while
// they are filled where the file system allows, then under a hidden name until the rename. Each
// such name holds the writer's process id and 64 random bits, so no two writers ever share one,
// and a file left by a writer that was killed can be told from one still being filled.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "corvalen/fd.hpp"
#include "corvalen/io_error.hpp"

namespace corvalen::disk {

// 16 lower-case hexadecimal digits of random bits.
IoResult<std::string> random_hex();

// ".NAME.PID.RANDOM.tmp", the temporary file of a write of `name`.
IoResult<std::string> temporary_name(std::string_view name);

// ".PID.RANDOM.new", the scratch item that a creation renames to a free name.
IoResult<std::string> scratch_name();

// The process that made a temporary file or scratch item of exactly these forms, if the name is
// one. Other names, the shorter form of earlier versions among them, may be anyone's.
std::optional<pid_t> writer_of(std::string_view name);

// Removes, from the folder open at `dir`, the temporary files and scratch files whose writers no
// longer run: regular files of this user with one name only, named in exactly these forms. What
// this process or a live one is writing stays, and so does every folder, link or other file,
// since nothing proves this program made it (a scratch folder of a killed creation stays too).
// Failures are ignored: a leftover only costs room.
void remove_abandoned(int dir);

// A new regular file in the folder open at `dir`, open for reading and writing, that no name shows
// until it is complete, so a writer killed half-way leaves nothing to sweep. Nothing where the file
// system cannot make one; the caller then fills a hidden name of the forms above. `mode` is taken
// before the process's file-creation mask, as for any new file.
IoResult<std::optional<Fd>> create_unnamed(int dir, mode_t mode);

// Gives the unnamed file open at `file` the name `name` in the folder open at `dir`; fails with
// "already exists" where something has the name, as an exclusive creation would.
IoResult<void> link_unnamed(int file, int dir, const std::string& name);

// The folders already cleared of abandoned temporaries by one store, each cleared once.
class SweptFolders {
 public:
  // Clears the folder open at `dir` unless it was cleared before.
  void sweep(int dir);

 private:
  std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> swept_;
};

}  // namespace corvalen::disk
