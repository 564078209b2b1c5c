// Writers that meet: two stores over one folder writing one file at once, and a writer killed
// in the middle of a write.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
#include "open_files.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// Reads the folder directly, so the result does not depend on what the store's own listing shows.
// The order is not fixed; callers that compare lists sort first.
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
  // Both stores live in one process, so a process id alone could not keep their temporary names
  // apart.
  const auto second = DiskStore::open(folder.path()).value();
  ASSERT_TRUE(first->write("page.md", "start"));
  std::set<std::string> contents;
  std::atomic<int> failures = 0;
  std::atomic<int> empty_reads = 0;
  std::atomic<bool> writing = true;
  std::vector<std::thread> threads;
  constexpr int writers = 6;
  for (int t = 0; t < writers; ++t) {
    // Each writer has its own letter and length, such as 4098 times 'c' for writer 2, so a mixed
    // or cut-off file matches none of them.
    contents.insert(std::string(4096 + t, static_cast<char>('a' + t)));
  }
  for (int t = 0; t < writers; ++t) {
    DiskStore& store = t % 2 == 0 ? *first : *second;
    // `t` is copied because the loop goes on changing it while the threads run.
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
      auto read = first->read("page.md");
      // The file exists before the threads start and is replaced whole, so a failed or empty read
      // would mean that a reader can see a write half done.
      if (!read || read->empty()) {
        ++empty_reads;
      }
    }
  });
  for (auto& thread : threads) {
    thread.join();
  }
  // Cleared after the writers have ended, so that the reader keeps reading for as long as they
  // write.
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
  // The child opens its own store and writes until it is killed. 64 MiB makes each write long
  // enough to be caught under way. The loop ends by itself only if the store did not open.
  if (writer == 0) {
    auto store = DiskStore::open(folder.path());
    const std::string big(64 << 20, 'x');
    while (store) {
      (void)(*store)->write("media/big.bin", big);
    }
    ::_exit(1);
  }
  // Killed while it fills a file in the folder: nothing half-written stays, under any name; at
  // most a whole temporary file, named in the moment before its rename.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool caught = false;
  while (!(caught = testing::holds_file_in(writer, folder.path() / "media")) &&
         std::chrono::steady_clock::now() < deadline) {
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  // Checked after the kill and the wait, so that a failure here does not leave the child running.
  ASSERT_TRUE(caught);
  const auto left = hidden_names(folder.path() / "media");
  ASSERT_LE(left.size(), 1u);
  for (const auto& name : left) {
    EXPECT_TRUE(name.starts_with(".big.bin." + std::to_string(writer) + ".")) << name;
    // A temporary file that has a name must already be complete.
    EXPECT_EQ(fs::file_size(folder.path() / "media" / name), 64u << 20) << name;
  }

  // A live process's temporary file stays, whoever it is.
  const std::string live = ".other.bin." + std::to_string(::getppid()) + ".0123456789abcdef.tmp";
  std::ofstream(folder.path() / "media" / live) << "being written";
  const std::string user_file = ".notes.tmp";
  std::ofstream(folder.path() / "media" / user_file) << "mine";

  const auto store = DiskStore::open(folder.path()).value();
  // A write into `media` is what sets off the clearing of that folder.
  ASSERT_TRUE(store->write("media/small.txt", "small"));
  auto hidden = hidden_names(folder.path() / "media");
  std::sort(hidden.begin(), hidden.end());
  EXPECT_EQ(hidden, (std::vector<std::string>{user_file, live}));
}

// A process id that no process holds: a child's, once it has ended.
pid_t gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  // The child has been waited for; until then its id would still be taken, even though it had
  // ended.
  return child;
}

TEST(DiskWriters, TheSweepRemovesOnlyFilesInTheExactFormsThatItsWritersLeave) {
  const testing::TempFolder folder;
  const fs::path media = folder.path() / "media";
  fs::create_directories(media);
  const std::string gone = std::to_string(gone_pid());
  // The two forms a writer leaves: the target's name, process id and 16 lower-case hex digits
  // before ".tmp", or the id and digits alone before ".new".
  const std::string abandoned_temporary = ".clip.mov." + gone + ".0123456789abcdef.tmp";
  const std::string abandoned_scratch = "." + gone + ".fedcba9876543210.new";
  std::ofstream(media / abandoned_temporary) << "half";
  std::ofstream(media / abandoned_scratch) << "half";

  // Names a user may have chosen, or that point at a user's file; none proves a writer made it.
  const std::string users_folder = "." + gone + ".00112233445566aa.new";
  fs::create_directories(media / users_folder / "inner");
  std::ofstream(media / users_folder / "inner" / "kept.txt") << "mine";
  const fs::path linked = folder.path() / "linked.txt";
  std::ofstream(linked) << "mine";
  const std::string link = "." + gone + ".00112233445566bb.new";
  fs::create_symlink(linked, media / link);
  const std::string second_name = ".linked.txt." + gone + ".00112233445566cc.tmp";
  // Name and process id both fit and it is a regular file. What sets it apart is its link count of
  // 2: the content also belongs to linked.txt.
  fs::create_hard_link(linked, media / second_name);
  // Each name misses a form by one detail: no hex digits in the first three, upper-case digits, 15
  // digits instead of 16, and the form without a target name ending in ".tmp" instead of ".new".
  const std::vector<std::string> users = {".x.1.tmp",
                                          ".report.2023.tmp",
                                          ".x." + gone + ".tmp",
                                          "." + gone + ".0123456789ABCDEF.new",
                                          ".y." + gone + ".0123456789abcde.tmp",
                                          "." + gone + ".0123456789abcdef.tmp"};
  for (const auto& name : users) {
    std::ofstream(media / name) << "mine";
  }

  const auto store = DiskStore::open(folder.path()).value();
  ASSERT_TRUE(store->write("media/small.txt", "small"));
  auto hidden = hidden_names(media);
  std::sort(hidden.begin(), hidden.end());
  std::vector<std::string> expected = users;
  // The two abandoned names are absent from this list, so the comparison proves both that they
  // went and that everything else stayed.
  expected.insert(expected.end(), {users_folder, link, second_name});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hidden, expected);
  EXPECT_EQ(testing::file_text(media / users_folder / "inner" / "kept.txt"), "mine");
  EXPECT_EQ(testing::file_text(linked), "mine");
}

}  // namespace
}  // namespace corvalen
