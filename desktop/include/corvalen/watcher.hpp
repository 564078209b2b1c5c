#pragma once

// Watching the open project's folder: the operating system's notifications travel as batches of
// absolute paths through a channel to one watch thread, which gathers a burst until it has been
// quiet for 150 ms and reports it once as project paths.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/app_host.hpp"
#include "corvalen/fd.hpp"
#include "corvalen/host.hpp"
#include "corvalen/io_error.hpp"

namespace corvalen {

// One notification: the paths it names. `overflow` means the system lost track of what changed.
struct Notification {
  std::vector<std::filesystem::path> paths{};
  bool overflow = false;
};

// An unbounded queue of notifications from one sender to one receiver. Closing it lets the
// receiver drain what is queued and then see the end.
class ChangeChannel {
 public:
  // Ignored once closed.
  void send(Notification notification);
  void close();

  // The next notification, or none once the channel is closed and empty. Without a deadline it
  // waits as long as it takes; with one, none also means the deadline passed.
  std::optional<Notification> receive(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Notification> queue_;
  bool closed_ = false;
};

// Watches every folder of a tree with inotify, links never followed. Folders made or moved in
// later are watched and scanned, so files made before their watch existed are reported too.
// Dropping the watcher stops its reader thread and closes the channel.
class FolderWatcher {
 public:
  // Fails only when the root itself cannot be watched; a folder below it that cannot be watched
  // (the system's watch limit) is passed over.
  static IoResult<std::unique_ptr<FolderWatcher>> start(const std::filesystem::path& root,
                                                        std::shared_ptr<ChangeChannel> channel);

  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;
  ~FolderWatcher();

 private:
  struct Tree;
  FolderWatcher(std::unique_ptr<Tree> tree, Fd stop, std::shared_ptr<ChangeChannel> channel);

  std::unique_ptr<Tree> tree_;
  Fd stop_;  // an eventfd that wakes the reader to end it
  std::shared_ptr<ChangeChannel> channel_;
  std::thread reader_;
};

namespace watcher {

inline constexpr std::chrono::milliseconds quiet_period{150};
inline constexpr std::size_t most_paths = 200;

// The project paths of absolute `paths` under `root`, in order; paths outside it are dropped, the
// root itself is "". Components are compared whole, so "/p/root2" is not inside "/p/root".
std::vector<std::string> relative_paths(const std::vector<std::filesystem::path>& paths,
                                        const std::filesystem::path& root);

// The event one gathered burst becomes: sorted by bytes, no duplicates, and the empty list for a
// mass change (more than `most_paths`, or an overflow).
FsChanged batch_event(const std::vector<Notification>& burst, const std::filesystem::path& root);

// The watch thread's body: gathers bursts from the channel and emits each one, until the channel
// is closed; the burst under way when it closes is still emitted.
void watch(ChangeChannel& channel, const std::filesystem::path& root,
           const std::function<void(const FsChanged&)>& emit);

// The watch of the open project: a folder watcher, and a detached thread that reports its bursts
// to the window as "fs-changed" and ends once the watch is dropped. Null when the root cannot be
// watched. This is the application's `StartWatch`.
std::unique_ptr<FolderWatch> watch_project(const std::filesystem::path& root,
                                           const std::shared_ptr<ShellPort>& shell);

}  // namespace watcher

}  // namespace corvalen
