#pragma once

// Descriptor-level file work shared by the disk store and media import: opening beneath a
// folder's descriptor, opening regular files without blocking on anything else, copying a file's
// content and permission bits, and listing a folder. Which links are followed is each caller's
// choice, made in the flags it passes.

#include <dirent.h>
#include <sys/types.h>

#include <string_view>

#include "corvalen/fd.hpp"
#include "corvalen/files.hpp"
#include "corvalen/io_error.hpp"

namespace corvalen::disk {

// `openat`, retried when a signal interrupts it, and always close-on-exec.
int open_at(int dir, const char* name, int flags, mode_t mode = 0);

enum class FinalLink { Follow, Refuse };

// Opens `name` beneath `dir` for reading and refuses anything but a regular file before a read
// could block on it; `shown` names the file in the refusal.
IoResult<Fd> open_regular(int dir, const char* name, FinalLink link, std::string_view shown);

using files::write_all;

// Copies the whole content of `from` into `to`, then gives `to` the permission bits of `from`.
IoResult<void> copy_file(int from, int to);

// The next entry of a folder listing other than "." and "..", or null at its end.
IoResult<const dirent*> next_entry(DIR* listing);

}  // namespace corvalen::disk
