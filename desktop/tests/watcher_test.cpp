/*
 * Tests folder watching in three layers: the functions that turn absolute paths into an event, the
 * `watch` loop fed by hand through a ChangeChannel, and a FolderWatcher over real temporary
 * folders. In the last two, notifications go into the channel, `watch` gathers them into FsChanged
 * events, and an Emitted collects those for the test to inspect. The loop often runs on its own
 * thread, so the tests either join it before reading the events or read them under the lock.
 */
#include "corvalen/watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An ordinary notification, with the flag off. A notification with the flag on makes `batch_event`
// answer an empty list.
Notification paths(std::vector<fs::path> list) {
  return Notification{std::move(list), false};
}

TEST(WatcherPaths, RelativeToTheRootComponentByComponent) {
  const fs::path root = "/p/root";
  // The root itself becomes "". "/p/root2/x" starts with the same letters but its component
  // differs, so it is dropped like "/p/ro" and "/q". The lone byte E9 is not UTF-8 and comes out
  // as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(
      watcher::relative_paths(
          {"/p/root", "/p/root/a/b.md", "/p/root2/x", "/p/ro", "/q", "/p/root/caf\xe9"}, root),
      (std::vector<std::string>{"", "a/b.md", "caf\xef\xbf\xbd"}));
  EXPECT_EQ(watcher::relative_paths({"/p/root/a"}, "/p/root/"), (std::vector<std::string>{"a"}));
}

TEST(WatcherPaths, ABurstIsSortedOnceAndAMassChangeIsEmpty) {
  const fs::path root = "/r";
  // `b` is reported by both notifications but listed once, and the path outside the root is left
  // out.
  EXPECT_EQ(
      watcher::batch_event({paths({"/r/b", "/r/a"}), paths({"/r/b", "/elsewhere"})}, root).paths,
      (std::vector<std::string>{"a", "b"}));
  // 200 paths are still listed one by one; with 201 the list is empty, which stands for a mass
  // change.
  for (const std::size_t count : {200U, 201U}) {
    std::vector<fs::path> many;
    for (std::size_t i = 0; i < count; ++i) {
      many.push_back(root / ("f" + std::to_string(i)));
    }
    EXPECT_EQ(watcher::batch_event({paths(many)}, root).paths.size(), count == 200 ? 200U : 0U);
  }
  // One flagged notification empties the whole burst, even though the other names "/r/a".
  EXPECT_TRUE(watcher::batch_event({paths({"/r/a"}), Notification{{}, true}}, root).paths.empty());
}

// Collects what the watch thread emits.
struct Emitted {
  // Guards `events`, which the watch thread appends to while a test may be copying them.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<FsChanged> events;

  void add(const FsChanged& event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(event);
    }
    arrived.notify_all();
  }
  // Waits generously: these tests are about what arrives, not how fast.
  std::vector<FsChanged> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, 10s, [&] { return events.size() >= count; });
    return events;
  }
};

TEST(WatcherGathering, MessagesInsideTheQuietPeriodJoinOneEvent) {
  ChangeChannel channel;
  Emitted emitted;
  std::thread thread(
      [&] { watcher::watch(channel, "/r", [&](const FsChanged& e) { emitted.add(e); }); });
  channel.send(paths({"/r/b"}));
  std::this_thread::sleep_for(60ms);
  channel.send(paths({"/r/a", "/r/b"}));
  std::this_thread::sleep_for(60ms);
  channel.send(paths({"/r"}));
  // Each gap is under the quiet period on an idle machine, so one event carries all three; a
  // loaded machine may split the burst, but never loses, reorders or repeats a path in an event.
  std::this_thread::sleep_for(400ms);
  // Lies outside the root, so its event has no paths. It serves as a recognisable last event after
  // the burst.
  channel.send(paths({"/outside"}));
  std::this_thread::sleep_for(400ms);
  // Closing makes `watch` return, so the join can finish; after it the events are read without the
  // lock.
  channel.close();
  thread.join();
  ASSERT_GE(emitted.events.size(), 2U);
  EXPECT_TRUE(emitted.events.back().paths.empty());
  std::vector<std::string> all;
  // Stops before the last event, the empty one checked above.
  for (std::size_t i = 0; i + 1 < emitted.events.size(); ++i) {
    const auto& event = emitted.events[i].paths;
    EXPECT_TRUE(std::is_sorted(event.begin(), event.end()));
    EXPECT_EQ(std::adjacent_find(event.begin(), event.end()), event.end());
    all.insert(all.end(), event.begin(), event.end());
  }
  std::sort(all.begin(), all.end());
  // A burst split over two events may name `b` in both, so repeats across events are removed
  // before comparing. The "" is the root, sent as "/r".
  all.erase(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"", "a", "b"}));
}

TEST(WatcherGathering, ClosingMidBurstStillEmitsIt) {
  ChangeChannel channel;
  Emitted emitted;
  // The path is queued and the channel closed before `watch` starts on this same thread, so it
  // must deliver what is waiting and then return by itself.
  channel.send(paths({"/r/x"}));
  channel.close();
  watcher::watch(channel, "/r", [&](const FsChanged& e) { emitted.add(e); });
  EXPECT_EQ(emitted.events.size(), 1U);
  EXPECT_EQ(emitted.events[0].paths, (std::vector<std::string>{"x"}));
}

// A real watcher over a temporary folder, with the watch thread that turns it into events.
class RealWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_ = std::make_shared<ChangeChannel>();
    auto started = FolderWatcher::start(root(), channel_);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    watcher_ = std::move(*started);
    thread_ = std::thread([this] {
      watcher::watch(*channel_, root(), [this](const FsChanged& e) { emitted_.add(e); });
    });
  }
  void TearDown() override {
    // The watcher goes first: nothing here closes the channel directly, so the join relies on the
    // loop ending once the watcher is gone.
    watcher_.reset();
    thread_.join();
  }

  [[nodiscard]] const fs::path& root() const { return folder_.path(); }

  // Every path reported so far, waiting until `expected` all arrived or time ran out.
  std::vector<std::string> reported_until(const std::vector<std::string>& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      // Rebuilt from all events on each pass, so the expected paths may arrive in any order and
      // over several events, and paths seen by an earlier call are included again.
      std::vector<std::string> all;
      {
        std::lock_guard lock(emitted_.mutex);
        for (const FsChanged& event : emitted_.events) {
          all.insert(all.end(), event.paths.begin(), event.paths.end());
        }
      }
      bool complete = true;
      for (const std::string& path : expected) {
        complete = complete && std::find(all.begin(), all.end(), path) != all.end();
      }
      // Running out of time is not an error here: the caller gets what did arrive, and its own
      // expectations fail.
      if (complete || std::chrono::steady_clock::now() > deadline) {
        return all;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  static void write(const fs::path& path) { std::ofstream(path) << "x"; }
  static bool has(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
  }

  testing::TempFolder folder_;
  std::shared_ptr<ChangeChannel> channel_;
  std::unique_ptr<FolderWatcher> watcher_;
  std::thread thread_;
  Emitted emitted_;
};

TEST_F(RealWatcher, NewFoldersAreWatchedAndWhatTheyHeldIsReported) {
  // Made elsewhere and moved in whole: its files existed before any watch could see them.
  testing::TempFolder elsewhere;
  fs::create_directories(elsewhere.path() / "full" / "deep");
  write(elsewhere.path() / "full" / "deep" / "early.png");
  // A rename can't cross file systems, so both temporary folders have to be on the same one.
  fs::rename(elsewhere.path() / "full", root() / "full");
  fs::create_directory(root() / "new");
  auto seen = reported_until({"full", "full/deep/early.png", "new"});
  EXPECT_TRUE(has(seen, "full/deep/early.png"));
  // The new folder is watched now: a file made in it later is reported too.
  std::this_thread::sleep_for(50ms);
  write(root() / "new" / "late.md");
  write(root() / "full" / "deep" / "later.md");
  seen = reported_until({"new/late.md", "full/deep/later.md"});
  EXPECT_TRUE(has(seen, "new/late.md"));
  EXPECT_TRUE(has(seen, "full/deep/later.md"));
}

TEST_F(RealWatcher, AMovedFolderIsReportedUnderItsNewName) {
  fs::create_directories(root() / "a" / "inner");
  // Gives the watcher time to watch `a` and `a/inner` under their old names before the move.
  std::this_thread::sleep_for(100ms);
  fs::rename(root() / "a", root() / "b");
  // Called just to wait until the move has been noticed; the result isn't needed.
  reported_until({"a", "b"});
  write(root() / "b" / "inner" / "x.md");
  const auto seen = reported_until({"b/inner/x.md"});
  EXPECT_TRUE(has(seen, "b/inner/x.md"));
  // This path would show up if the watch on `inner` still reported under the name it had before
  // the move.
  EXPECT_FALSE(has(seen, "a/inner/x.md"));
}

TEST_F(RealWatcher, ALinkToAFolderOutsideIsNotFollowed) {
  testing::TempFolder outside;
  fs::create_directory_symlink(outside.path(), root() / "link");
  reported_until({"link"});
  // Written before the marker, because an absent report can't be waited for: once the marker has
  // arrived, a followed link would have had its chance to report this file.
  write(outside.path() / "secret.md");
  write(root() / "marker.md");
  const auto seen = reported_until({"marker.md"});
  EXPECT_TRUE(has(seen, "marker.md"));
  EXPECT_FALSE(has(seen, "link/secret.md"));
}

}  // namespace
}  // namespace corvalen
