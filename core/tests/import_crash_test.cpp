// An import from a path on the computer killed in the middle of its copy.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "corvalen/import.hpp"
#include "corvalen/project.hpp"
#include "open_files.hpp"
#include "project_fixture.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

class ImportCrash : public testing::ProjectFixture {};

TEST_F(ImportCrash, AKilledCopyLeavesNothingHalfCopied) {
  const testing::TempFolder outside;
  const fs::path source = outside.path() / "clip.mp4";
  constexpr std::uintmax_t size = 32 << 20;
  {
    std::ofstream out(source, std::ios::binary);
    const std::string block(1 << 20, 'v');
    for (std::uintmax_t i = 0; i < size / block.size(); ++i) {
      out << block;
    }
  }
  folder("media");
  const pid_t importer = ::fork();
  ASSERT_GE(importer, 0);
  if (importer == 0) {
    while (
        import::bring_in_tracked(project(), on_disk(""), source.string(), "media", std::nullopt)) {
    }
    ::_exit(1);
  }
  // Killed while a copy is under way: the importer holds a file open in the folder.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool caught = false;
  while (!(caught = testing::holds_file_in(importer, on_disk("media"))) &&
         std::chrono::steady_clock::now() < deadline) {
  }
  ::kill(importer, SIGKILL);
  ::waitpid(importer, nullptr, 0);
  ASSERT_TRUE(caught);
  // Nothing half-copied stays, under any name; at most a whole scratch file, named in the moment
  // before it takes its own name.
  int hidden = 0;
  for (const auto& item : fs::directory_iterator(on_disk("media"))) {
    const std::string name = item.path().filename().string();
    EXPECT_EQ(item.file_size(), size) << name;
    hidden += name.starts_with('.') ? 1 : 0;
  }
  EXPECT_LE(hidden, 1);
  // The importer is gone, so its scratch file goes when the folder is next written.
  auto again =
      import::bring_in_tracked(project(), on_disk(""), source.string(), "media", std::nullopt);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  auto reopened = OpenProject::open(on_disk("")).value();
  ASSERT_TRUE(reopened.project->write_file("media/note.txt", "x"));
  for (const auto& item : fs::directory_iterator(on_disk("media"))) {
    EXPECT_FALSE(item.path().filename().string().starts_with('.')) << item.path();
  }
}

}  // namespace
}  // namespace corvalen
