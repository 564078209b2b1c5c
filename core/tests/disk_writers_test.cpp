// Writers that meet: two stores over one folder writing one file at once, and a writer killed
// in the middle of a write.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/disk.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// Looks at the folder itself, not its subfolders, and returns names without their path. Directory
// order is unspecified, so a caller that compares whole lists has to sort them first.
std::vector<std::string> hidden_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().filename().string().starts_with('.')) {
      names.push_back(item.path().filename().string());
    }
  }
  return names;
}

TEST(DiskWriters, TwoStoresWritingOneFileNeverMeetInATemporaryFile) {
  const testing::TempFolder folder;
  const auto first = DiskStore::open(folder.path()).value();
  const auto second = DiskStore::open(folder.path()).value();
  ASSERT_TRUE(first->write("page.md", "start"));
  std::set<std::string> contents;
  std::atomic<int> failures = 0;
  std::atomic<int> empty_reads = 0;
  std::atomic<bool> writing = true;
  std::vector<std::thread> threads;
  constexpr int writers = 6;
  // Each writer has its own letter and its own length: t = 2 writes 4098 times 'c'. A file mixed
  // from two writers, or cut short, therefore equals no member of the set.
  for (int t = 0; t < writers; ++t) {
    contents.insert(std::string(4096 + t, static_cast<char>('a' + t)));
  }
  for (int t = 0; t < writers; ++t) {
    // Even threads use the first store and odd ones the second, three each, so writes meet both
    // inside one store and between the two.
    DiskStore& store = t % 2 == 0 ? *first : *second;
    threads.emplace_back([&, t] {
      const std::string bytes(4096 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 100; ++i) {
        if (!store.write("page.md", bytes)) {
          ++failures;
        }
      }
    });
  }
  std::thread reader([&] {
    while (writing) {
      // The file was written before any thread started, so a failed or empty read means that a
      // replacement was visible halfway.
      auto read = first->read("page.md");
      if (!read || read->empty()) {
        ++empty_reads;
      }
    }
  });
  for (auto& thread : threads) {
    thread.join();
  }
  // The flag drops after the last writer has ended, which keeps the reader running beside every
  // write. Joining it next means its counter is final when checked.
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(empty_reads, 0);
  EXPECT_TRUE(contents.contains(first->read("page.md").value()));
  EXPECT_TRUE(hidden_names(folder.path()).empty());
}

TEST(DiskWriters, TheTemporaryFileOfAKilledWriterGoesWhenTheFolderIsNextWritten) {
  const testing::TempFolder folder;
  fs::create_directories(folder.path() / "media");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child must not return into the test runner, so it writes until it is killed, or leaves
  // through _exit if the store does not open.
  if (writer == 0) {
    auto store = DiskStore::open(folder.path());
    // 64 << 20 is 67108864 bytes, large enough to keep a write going while the parent polls.
    const std::string big(64 << 20, 'x');
    while (store) {
      (void)(*store)->write("media/big.bin", big);
    }
    ::_exit(1);
  }
  // Killed while a temporary file of its stands in the folder.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The time limit ends the wait if the child never gets as far as writing; the count below then
  // fails.
  while (hidden_names(folder.path() / "media").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  // waitpid has already reaped the child, so its process number no longer names a running process
  // when the next store opens.
  const auto left = hidden_names(folder.path() / "media");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".big.bin." + std::to_string(writer) + "."));

  // A live process's temporary file stays, whoever it is.
  const std::string live = ".other.bin." + std::to_string(::getppid()) + ".0123456789abcdef.tmp";
  std::ofstream(folder.path() / "media" / live) << "being written";
  const std::string user_file = ".notes.tmp";
  std::ofstream(folder.path() / "media" / user_file) << "mine";

  const auto store = DiskStore::open(folder.path()).value();
  ASSERT_TRUE(store->write("media/small.txt", "small"));
  auto hidden = hidden_names(folder.path() / "media");
  // Sorted, ".notes.tmp" comes before ".other.bin...", the order of the expected list. The killed
  // writer's file must be missing from it.
  std::sort(hidden.begin(), hidden.end());
  EXPECT_EQ(hidden, (std::vector<std::string>{user_file, live}));
}

}  // namespace
}  // namespace corvalen
