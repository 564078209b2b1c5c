#pragma once

// The system calls that a piece of a test makes, as strace sees them: the piece runs in a child
// process that strace follows, and its log comes back line by line, every descriptor shown with
// the path it is open on.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace corvalen::testing {

namespace traced_detail {

inline bool is_traced(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("TracerPid:")) {
      return line.find_first_not_of("\t 0", 10) != std::string::npos;
    }
  }
  return false;
}

}  // namespace traced_detail

// The log lines of the calls named in `calls` (strace's -e trace= list) that `piece` makes, or
// nothing when strace could not follow it or the piece answered false.
inline std::optional<std::vector<std::string>> traced(const std::string& calls,
                                                      const std::function<bool()>& piece) {
  const TempFolder folder;
  const std::filesystem::path log = folder.path() / "strace.log";
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // strace is no parent of this process, which a restricted ptrace would otherwise require.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    ::close(go[1]);
    char started = 0;
    const bool waited = ::read(go[0], &started, 1) == 1;
    ::_exit(waited && piece() ? 0 : 1);
  }
  ::close(go[0]);
  const std::string pid = std::to_string(child);
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    ::execlp("strace", "strace", "-f", "-y", "-qq", "-e", ("trace=" + calls).c_str(), "-o",
             log.c_str(), "-p", pid.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool following = false;
  while (!(following = traced_detail::is_traced(child)) &&
         ::waitpid(tracer, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (following) {
    (void)::write(go[1], "g", 1);
  } else {
    ::kill(child, SIGKILL);
    ::kill(tracer, SIGKILL);
  }
  ::close(go[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::waitpid(tracer, nullptr, 0);
  if (!following || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::move(line));
  }
  return lines;
}

// Whether the log shows the folder at `folder` flushed after the last call whose name holds `call`
// ("rename", "mkdir") that succeeded on `name` in it, whether that call named the folder by a
// descriptor or the entry by its whole path.
inline bool flushed_after(const std::vector<std::string>& lines, const std::string& call,
                          const std::filesystem::path& folder, const std::string& name) {
  const std::string beneath = "<" + folder.string() + ">, \"" + name + "\"";
  const std::string whole = "\"" + (folder / name).string() + "\"";
  const std::string of_folder = "<" + folder.string() + ">) = 0";
  std::size_t made = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find(call) != std::string::npos && line.ends_with(" = 0") &&
        (line.find(beneath) != std::string::npos || line.find(whole) != std::string::npos)) {
      made = i;
    }
  }
  for (std::size_t i = made + 1; i < lines.size(); ++i) {
    if (lines[i].find("fsync(") != std::string::npos &&
        lines[i].find(of_folder) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace corvalen::testing
