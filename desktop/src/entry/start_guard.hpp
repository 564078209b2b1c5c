#pragma once

// A time limit on the steps of a start that wait on the desktop: connecting to the display and to
// the session's message bus have no deadline of their own, so a display or a bus that takes the
// connection and never answers would hold the start forever, silently.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvalen::entry {

class StartGuard {
 public:
  // Called on the guard's own thread, with the waiting step's text, when a step outlasts `limit`.
  using Expired = std::function<void(const std::string& step)>;

  StartGuard(std::chrono::milliseconds limit, Expired expired);
  StartGuard(const StartGuard&) = delete;
  StartGuard& operator=(const StartGuard&) = delete;
  ~StartGuard();

  // A step begins, with a time limit of its own; `step` says what it waits on.
  void enter(std::string step);
  // The start waits on nothing more.
  void done();

 private:
  void watch();

  const std::chrono::milliseconds limit_;
  const Expired expired_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> step_;
  std::chrono::steady_clock::time_point deadline_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace corvalen::entry
