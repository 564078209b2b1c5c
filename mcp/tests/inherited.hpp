#pragma once

// What a child started with nothing but a plain posix_spawn inherits from this process, as the
// window's web processes and any library's children do: every descriptor not close-on-exec.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace corvalen::testing {

// The targets of the descriptors a child holds, one a line as `ls -l /proc/self/fd` shows them.
inline std::string inherited_descriptors() {
  std::string listing = "/tmp/corvalen-inherited-XXXXXX";
  const int out = ::mkstemp(listing.data());
  if (out < 0) {
    throw std::runtime_error("cannot make the listing file");
  }
  ::close(out);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, listing.c_str(), O_WRONLY, 0);
  char ls[] = "/bin/ls";
  char format[] = "-l";
  char folder[] = "/proc/self/fd";
  char* argv[] = {ls, format, folder, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, ls, &actions, nullptr, argv, envp);
  ::posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (failed != 0 || ::waitpid(pid, &status, 0) != pid) {
    ::unlink(listing.c_str());
    throw std::runtime_error("cannot run ls");
  }
  std::ifstream in(listing);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(listing.c_str());
  return text;
}

}  // namespace corvalen::testing
