// An import from a path on the computer killed in the middle of its copy.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "corvalen/import.hpp"
#include "corvalen/project.hpp"
#include "open_files.hpp"
#include "project_fixture.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t source_size = 32 << 20;

class ImportCrash : public testing::ProjectFixture {
 protected:
  ImportCrash() {
    std::ofstream out(source_, std::ios::binary);
    const std::string block(1 << 20, 'v');
    for (std::uintmax_t i = 0; i < source_size / block.size(); ++i) {
      out << block;
    }
    folder("media");
  }

  [[nodiscard]] std::string source() const { return source_.string(); }

  // Runs `copies` in a child process until it is killed in the middle of a copy into the media
  // folder, then answers the files it left there; at most one is hidden, a whole scratch file
  // named in the moment before it takes its own name.
  void kill_while_copying(const std::function<void(int)>& copies) {
    const pid_t importer = ::fork();
    ASSERT_GE(importer, 0);
    if (importer == 0) {
      for (int i = 0;; ++i) {
        copies(i);
      }
    }
    // The importer holds a file open in the folder while it copies.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool caught = false;
    while (!(caught = testing::holds_file_in(importer, on_disk("media"))) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(importer, SIGKILL);
    ::waitpid(importer, nullptr, 0);
    ASSERT_TRUE(caught);
    int hidden = 0;
    for (const auto& item : fs::directory_iterator(on_disk("media"))) {
      const std::string name = item.path().filename().string();
      EXPECT_EQ(item.file_size(), source_size) << name;
      hidden += name.starts_with('.') ? 1 : 0;
    }
    EXPECT_LE(hidden, 1);
  }

 private:
  const testing::TempFolder outside_;
  const fs::path source_ = outside_.path() / "clip.mp4";
};

TEST_F(ImportCrash, AKilledCopyLeavesNothingHalfCopied) {
  kill_while_copying([&](int) {
    if (!import::bring_in_tracked(project(), on_disk(""), source(), "media", std::nullopt)) {
      ::_exit(1);
    }
  });
  // The importer is gone, so its scratch file goes when the folder is next written.
  auto again = import::bring_in_tracked(project(), on_disk(""), source(), "media", std::nullopt);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  auto reopened = OpenProject::open(on_disk("")).value();
  ASSERT_TRUE(reopened.project->write_file("media/note.txt", "x"));
  for (const auto& item : fs::directory_iterator(on_disk("media"))) {
    EXPECT_FALSE(item.path().filename().string().starts_with('.')) << item.path();
  }
}

TEST_F(ImportCrash, AKilledCopyToAChosenNameLeavesNothingThere) {
  kill_while_copying([&](int i) {
    if (!import::copy_file(source(), on_disk("media") / fmt::format("clip {}.mp4", i))) {
      ::_exit(1);
    }
  });
}

}  // namespace
}  // namespace corvalen
