// What the store and media import promise is there stays there after a power cut: the folder
// that a new name lands in is flushed after the name arrives.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "corvalen/disk.hpp"
#include "corvalen/import.hpp"
#include "corvalen/open_project.hpp"
#include "temp_folder.hpp"
#include "traced.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// One operation and the flushes it owes: `keep` runs it against a project folder and answers
// whether it succeeded. The folder in each `flushed` entry is relative to the project, and an
// empty one stands for the project folder itself.
struct Promise {
  const char* what;
  std::function<bool(const fs::path& project)> keep;
  // The calls whose results must be flushed, each with the folder and the name it made.
  std::vector<std::tuple<const char*, std::string, std::string>> flushed;
};

TEST(FolderFlush, FollowsEveryNameThatTheStoreAndImportsPromise) {
  const testing::TempFolder outside;
  testing::put_file(outside.path() / "clip.mp4", "video");
  const std::string clip = (outside.path() / "clip.mp4").string();
  // Opens the store anew on each call, so everything it does falls inside the trace. A failed open
  // answers false without reaching the write.
  const auto store_write = [](const fs::path& project, const char* path) {
    auto store = DiskStore::open(project);
    return store && (*store)->write(path, "text");
  };
  const auto imported = [](const fs::path& project, const std::string& source) {
    auto open = OpenProject::open(project);
    return open && import::bring_in_tracked(*open->project, project, source, "media", std::nullopt);
  };
  const std::vector<Promise> promises = {
      {"a write",
       [&](const fs::path& project) { return store_write(project, "media/note.txt"); },
       {{"rename", "media", "note.txt"}}},
      {"a write into new folders",
       [&](const fs::path& project) { return store_write(project, "new/deeper/note.txt"); },
       {{"mkdir", "", "new"}, {"mkdir", "new", "deeper"}, {"rename", "new/deeper", "note.txt"}}},
      {"a rename into another folder",
       [](const fs::path& project) {
         // A rename changes two folders, so both count: "other" gains a name and "media" loses
         // one. "other" does not exist yet, which adds a third promise for the project folder.
         auto store = DiskStore::open(project);
         return store && (*store)->rename("media/old.txt", "other/moved.txt");
       },
       {{"rename", "other", "moved.txt"}, {"rename", "media", "old.txt"}, {"mkdir", "", "other"}}},
      {"an import of a file on the computer",
       [&](const fs::path& project) { return imported(project, clip); },
       {{"rename", "media", "clip.mp4"}}},
      {"a copy to a chosen name",
       [&](const fs::path& project) {
         // This row expects a link rather than a rename, because a link fails when the name is
         // already taken, while a rename would replace what is there.
         return import::copy_file(clip, project / "media" / "chosen.mp4").has_value();
       },
       {{"link", "media", "chosen.mp4"}}},
      {"an import of a data URL",
       [&](const fs::path& project) { return imported(project, "data:text/plain;base64,aGk="); },
       {{"rename", "media", "media.bin"}}},
  };
  for (const auto& promise : promises) {
    SCOPED_TRACE(promise.what);
    const testing::TempFolder project;
    // Made before tracing starts, so that no row has to account for the creation of "media".
    fs::create_directory(project.path() / "media");
    testing::put_file(project.path() / "media" / "old.txt", "old");
    const auto lines = testing::traced("rename,renameat,renameat2,linkat,mkdir,mkdirat,fsync",
                                       [&] { return promise.keep(project.path()); });
    ASSERT_TRUE(lines.has_value()) << "strace could not follow " << promise.what;
    for (const auto& [call, folder, name] : promise.flushed) {
      // Joining an empty path would leave a trailing slash on the project path, so the empty
      // folder is handled apart.
      const fs::path where = folder.empty() ? project.path() : project.path() / folder;
      EXPECT_TRUE(testing::flushed_after(*lines, call, where, name))
          << call << " of " << name << " in \"" << folder << "\"";
    }
  }
}

}  // namespace
}  // namespace corvalen
