/*
 * Drives `DiskStore` against real folders and checks both what its calls return and what is then
 * on disk, mostly looked up past the store with std::filesystem. Two fixtures make a `project`
 * folder under a fresh temporary folder and open a store on it; the first also fills it with links
 * and sets a second folder beside it whose content has to survive. Refusals are compared by their
 * whole message, so the wording is part of what is tested. Some tests use POSIX calls for pipes,
 * file times and exclusive creation, or run threads against the store to hit the moments between
 * its steps.
 */
#include "corvalen/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::put_file;

// Sorted because a folder is listed in no promised order, so that the result can be compared with
// a fixed list.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    out.push_back(entry.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The pointer leads into `entries` and is good as long as that vector lives. It is null when no
// entry has the name, so callers that dereference it need the entry to be there.
const DirEntry* entry_named(const std::vector<DirEntry>& entries, std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

// The refusal when a link stands before the last part of the path, as `L` does in "L/x". The path
// in the message is the one asked for, not the link's own.
std::string goes_through(std::string_view path) {
  return "\"" + std::string(path) + "\" goes through a link; links into folders are not followed";
}

// The refusal when the last part itself is a link that leads to no regular file inside the
// project. A dangling link and a link to a pipe get the same words.
std::string unfollowable(std::string_view path) {
  return "\"" + std::string(path) +
         "\" is a link to a folder or to something outside the project folder";
}

// A project beside an outside folder, with one link of each sort:
//   inner/x          a real folder with a file
//   target.txt       a file
//   L -> inner       a link to a folder inside
//   F -> target.txt  a link to a file inside
//   O -> outside/secret.txt, OD -> outside, D -> missing
class DiskLinks : public ::testing::Test {
 protected:
  // The store is opened last, once the project folder exists. `L`, `F` and `D` hold relative
  // targets, which resolve from the folder the link is in, while `O` and `OD` hold full paths.
  void SetUp() override {
    fs::create_directories(project_ / "inner");
    fs::create_directories(outside_);
    put_file(project_ / "inner" / "x", "inner x");
    put_file(project_ / "target.txt", "target");
    put_file(outside_ / "secret.txt", "secret");
    fs::create_directory_symlink("inner", project_ / "L");
    fs::create_symlink("target.txt", project_ / "F");
    fs::create_symlink(outside_ / "secret.txt", project_ / "O");
    fs::create_directory_symlink(outside_, project_ / "OD");
    fs::create_symlink("missing", project_ / "D");
    store_ = DiskStore::open(project_).value();
  }

  DiskStore& store() { return *store_; }

  // Declared first because the two paths below are initialised from it. Members are destroyed in
  // reverse order, so this fixture lets go of its store before its folder.
  testing::TempFolder base_;
  fs::path project_ = base_.path() / "project";
  fs::path outside_ = base_.path() / "outside";
  std::shared_ptr<DiskStore> store_;
};

TEST_F(DiskLinks, LinkToAnInnerFolderIsNeverEntered) {
  // `kind` has no error to return, so a path through a link looks like one with nothing there. The
  // link itself counts as a file even though it leads to a folder, which keeps callers from
  // descending into it.
  EXPECT_EQ(store().kind("L/x"), std::nullopt);
  EXPECT_EQ(store().kind("L"), PathKind::File);
  EXPECT_EQ(store().read("L/x").error().message, goes_through("L/x"));
  EXPECT_EQ(store().read("L/x").error().kind, std::errc::permission_denied);
  EXPECT_EQ(store().write("L/new", "x").error().message, goes_through("L/new"));
  EXPECT_EQ(store().create_dir_all("L/sub").error().message, goes_through("L/sub"));
  EXPECT_EQ(store().remove("L/x").error().message, goes_through("L/x"));
  EXPECT_EQ(store().rename("L/x", "y").error().message, goes_through("L/x"));
  // The target of a rename or copy is held to the same rule as its source.
  EXPECT_EQ(store().rename("target.txt", "L/t").error().message, goes_through("L/t"));
  EXPECT_EQ(store().copy("target.txt", "L/t").error().message, goes_through("L/t"));
  // Here the link is the last part of the path, so the other message applies.
  EXPECT_EQ(store().read_dir("L").error().message, unfollowable("L"));
  EXPECT_EQ(store().copy("L", "copy").error().message, unfollowable("L"));
  EXPECT_EQ(store().write("L", "x").error().message, unfollowable("L"));
  EXPECT_EQ(store().modified("L/x"), std::nullopt);
  EXPECT_EQ(store().read_timed("L/x", 100).error().message, goes_through("L/x"));
  // A refusal has to come before anything is made: a folder or file created through `L` would show
  // up in `inner`.
  EXPECT_FALSE(fs::exists(project_ / "inner" / "new"));
  EXPECT_FALSE(fs::exists(project_ / "inner" / "sub"));
  EXPECT_EQ(file_text(project_ / "inner" / "x"), "inner x");

  const auto listed = store().read_dir("").value();
  // Seven names are on disk, four are listed: `L`, `O` and `OD` are left out because they lead to
  // a folder or outside. `D` stays although its target is missing.
  EXPECT_EQ(names(listed), (std::vector<std::string>{"D", "F", "inner", "target.txt"}));

  // Removing the link removes the link alone.
  ASSERT_TRUE(store().remove("L"));
  // `symlink_status` looks at the name itself, so a link left behind would be seen even if its
  // target had gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project_ / "L")));
  EXPECT_EQ(file_text(project_ / "inner" / "x"), "inner x");
}

TEST_F(DiskLinks, LinkToAnInnerFileIsFollowedForReading) {
  EXPECT_EQ(store().read("F").value(), "target");
  EXPECT_EQ(store().kind("F"), PathKind::File);
  const auto listed = store().read_dir("").value();
  ASSERT_NE(entry_named(listed, "F"), nullptr);
  // The size is that of the file reached: 6 for "target". The link's own size would be 10, the
  // length of "target.txt".
  EXPECT_EQ(*entry_named(listed, "F"), (DirEntry{"F", true, 6}));
  EXPECT_EQ(store().modified("F"), store().modified("target.txt"));
  // A read through the link is timed by the file it read.
  const TimedRead timed = store().read_timed("F", 100).value();
  EXPECT_EQ(timed.content, BoundedRead(std::string("target")));
  EXPECT_EQ(timed.modified, store().modified("target.txt"));
  // This link may be followed, so the failure is about what it leads to, not about the link.
  EXPECT_EQ(store().read_dir("F").error().kind, std::errc::not_a_directory);

  ASSERT_TRUE(store().copy("F", "copied.txt"));
  // A link given as the source itself is copied as the content it leads to. Links found inside a
  // copied folder are instead made again as links.
  EXPECT_FALSE(fs::is_symlink(project_ / "copied.txt"));
  EXPECT_EQ(file_text(project_ / "copied.txt"), "target");
}

TEST_F(DiskLinks, WritingALinkReplacesItAndLeavesItsTarget) {
  // The new file takes the place of the name `F`. Writing through the link would have put "new"
  // into target.txt.
  ASSERT_TRUE(store().write("F", "new"));
  EXPECT_FALSE(fs::is_symlink(project_ / "F"));
  EXPECT_EQ(file_text(project_ / "F"), "new");
  EXPECT_EQ(file_text(project_ / "target.txt"), "target");
}

TEST_F(DiskLinks, RenameAndRemoveActOnTheLinkItself) {
  // The missing folder `moved` is made on the way. The link's text is kept as it was, so from its
  // new place "target.txt" names nothing, and the removal below has to work on a dangling link.
  ASSERT_TRUE(store().rename("F", "moved/G"));
  EXPECT_TRUE(fs::is_symlink(project_ / "moved" / "G"));
  EXPECT_EQ(fs::read_symlink(project_ / "moved" / "G"), "target.txt");
  ASSERT_TRUE(store().remove("moved/G"));
  EXPECT_EQ(file_text(project_ / "target.txt"), "target");
  // A link out of the project can be renamed, though reading it is refused: the rename does not
  // need its target.
  ASSERT_TRUE(store().rename("O", "O2"));
  EXPECT_TRUE(fs::is_symlink(project_ / "O2"));
}

TEST_F(DiskLinks, LinkOutOfTheProjectIsNeverFollowed) {
  EXPECT_EQ(store().read("O").error().message, unfollowable("O"));
  EXPECT_EQ(store().kind("O"), PathKind::File);
  EXPECT_EQ(store().modified("O"), std::nullopt);
  EXPECT_EQ(store().write("O", "pwned").error().message, unfollowable("O"));
  EXPECT_EQ(store().copy("O", "stolen").error().message, unfollowable("O"));
  // Putting something at the name of such a link is refused as well, not just reading from it.
  EXPECT_EQ(store().copy("target.txt", "O").error().message, unfollowable("O"));
  EXPECT_EQ(store().rename("target.txt", "O").error().message, unfollowable("O"));
  EXPECT_EQ(store().create_dir_all("O").error().message, unfollowable("O"));
  EXPECT_EQ(store().read("OD/secret.txt").error().message, goes_through("OD/secret.txt"));
  EXPECT_EQ(store().write("OD/new", "x").error().message, goes_through("OD/new"));
  EXPECT_EQ(store().read_dir("OD").error().message, unfollowable("OD"));
  ASSERT_TRUE(store().remove("O"));
  ASSERT_TRUE(store().remove("OD"));
  EXPECT_EQ(file_text(outside_ / "secret.txt"), "secret");
  // Counts the entries of the outside folder: secret.txt alone, so none of the calls above has
  // added a file there.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
}

TEST_F(DiskLinks, DanglingLinkIsAFileWithoutSize) {
  const auto listed = store().read_dir("").value();
  ASSERT_NE(entry_named(listed, "D"), nullptr);
  // There is no target to measure, so the size is empty, not 0, which would look like an empty
  // file.
  EXPECT_EQ(*entry_named(listed, "D"), (DirEntry{"D", true, std::nullopt}));
  EXPECT_EQ(store().kind("D"), PathKind::File);
  EXPECT_EQ(store().read("D").error().message, unfollowable("D"));
}

// The links lie at two depths, one to a folder and one to a file. A removal that followed either
// of them would take secret.txt with it.
TEST_F(DiskLinks, RemovingAFolderDeletesLinksInsideWithoutFollowing) {
  fs::create_directories(project_ / "tree" / "deep");
  fs::create_directory_symlink(outside_, project_ / "tree" / "deep" / "out");
  fs::create_symlink(outside_ / "secret.txt", project_ / "tree" / "s");
  ASSERT_TRUE(store().remove("tree"));
  EXPECT_FALSE(fs::exists(project_ / "tree"));
  EXPECT_EQ(file_text(outside_ / "secret.txt"), "secret");
}

TEST_F(DiskLinks, InsideAndItsHelpers) {
  const fs::path root = store().root();
  // The empty path stands for the project folder itself.
  EXPECT_EQ(DiskStore::inside(root, "", true).value(), root);
  // Parts that do not exist yet are accepted, since a write or a new folder needs such paths.
  EXPECT_EQ(DiskStore::inside(root, "new/a/b", true).value(), root / "new/a/b");
  EXPECT_EQ(DiskStore::inside(root, "F", true).value(), root / "F");
  // The last argument decides whether a link in the last place is checked: with false `O` passes,
  // as removing or renaming the link requires, with true it is refused. Links earlier in the path
  // are refused even with false, as "L/x" shows.
  EXPECT_EQ(DiskStore::inside(root, "O", false).value(), root / "O");
  EXPECT_EQ(DiskStore::inside(root, "O", true).error().message, unfollowable("O"));
  EXPECT_EQ(DiskStore::inside(root, "L/x", false).error().message, goes_through("L/x"));
  // A file where a folder would be is no matter of links, so it passes here and is left for the
  // later disk call to answer.
  EXPECT_EQ(DiskStore::inside(root, "target.txt/x", true).value(), root / "target.txt/x");

  EXPECT_TRUE(DiskStore::links_to_inner_file(root, root / "F"));
  EXPECT_FALSE(DiskStore::links_to_inner_file(root, root / "L"));
  EXPECT_FALSE(DiskStore::links_to_inner_file(root, root / "O"));
  EXPECT_FALSE(DiskStore::links_to_inner_file(root, root / "D"));
  // A sibling whose name begins with the root's name is outside.
  fs::create_directories(base_.path() / "projectX");
  put_file(base_.path() / "projectX" / "f", "f");
  fs::create_symlink(base_.path() / "projectX" / "f", project_ / "sib");
  // The comparison has to go by whole path parts: as plain text, ".../projectX/f" does begin with
  // ".../project".
  EXPECT_FALSE(DiskStore::links_to_inner_file(root, root / "sib"));
  EXPECT_EQ(store().read("sib").error().message, unfollowable("sib"));

  EXPECT_EQ(DiskStore::relative(root, root), "");
  EXPECT_EQ(DiskStore::relative(root, root / "a" / "b.txt"), "a/b.txt");
  EXPECT_EQ(DiskStore::relative(root, base_.path() / "projectX" / "f"), std::nullopt);
  EXPECT_EQ(DiskStore::relative(root, base_.path()), std::nullopt);
  // The path starts with all of the root's parts, yet its ".." leads back out, so matching the
  // start is not enough.
  EXPECT_EQ(DiskStore::relative(root, root / ".." / "outside"), std::nullopt);
  // The byte 0xff cannot occur in UTF-8 and becomes the replacement character. Such a result can
  // be shown but no longer names the file on disk.
  EXPECT_EQ(DiskStore::relative(root, fs::path(root.string() + "/\xff")), "\uFFFD");
}

// The same arrangement with an empty project, for tests that make their own files.
class DiskStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project_);
    store_ = DiskStore::open(project_).value();
  }

  DiskStore& store() { return *store_; }

  testing::TempFolder base_;
  fs::path project_ = base_.path() / "project";
  std::shared_ptr<DiskStore> store_;
};

TEST_F(DiskStoreTest, OpensAtTheCanonicalPath) {
  fs::create_symlink(project_, base_.path() / "alias");
  auto through_link = DiskStore::open(base_.path() / "alias" / ".").value();
  // The root is the resolved path, not the one given. The comparison needs the temporary folder's
  // own path to hold no links.
  EXPECT_EQ(through_link->root(), project_);
  EXPECT_EQ(DiskStore::relative(through_link->root(), project_ / "x"), "x");

  put_file(base_.path() / "plain", "x");
  const auto not_folder = DiskStore::open(base_.path() / "alias" / ".." / "plain");
  ASSERT_FALSE(not_folder);
  // The message too gives the resolved path, without `alias` or "..".
  EXPECT_EQ(not_folder.error().message, (base_.path() / "plain").string() + " is not a folder");
  EXPECT_EQ(not_folder.error().kind, std::errc::not_a_directory);
  EXPECT_EQ(DiskStore::open(base_.path() / "missing").error().message,
            "No such file or directory (os error 2)");
}

// Nothing at a path answers alike however the path misses: a missing file or folder on the way,
// or a file where a folder would be.
TEST_F(DiskStoreTest, MissingPathsAnswerAlike) {
  ASSERT_TRUE(store().write("a/f.txt", "x"));
  for (const char* path : {"missing", "a/missing", "a/missing/x", "a/f.txt/x"}) {
    // For "a/f.txt/x" the system itself reports ENOTDIR, so the store has to turn that into the
    // answer for a missing file. Callers can then test for absence in one way.
    const IoError expected = IoError::from_os(ENOENT);
    const auto read = store().read(path);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error().kind, expected.kind) << path;
    EXPECT_EQ(read.error().message, expected.message) << path;
    EXPECT_EQ(store().read_timed(path, 10).error().message, expected.message) << path;
    EXPECT_EQ(store().kind(path), std::nullopt) << path;
    EXPECT_EQ(store().modified(path), std::nullopt) << path;
  }
}

TEST_F(DiskStoreTest, WriteLeavesNoTemporaryFile) {
  // The first write makes the folders `a` and `a/b`; the second meets an existing file and
  // replaces it.
  ASSERT_TRUE(store().write("a/b/c.txt", "one"));
  ASSERT_TRUE(store().write("a/b/c.txt", "two"));
  EXPECT_EQ(file_text(project_ / "a/b/c.txt"), "two");
  EXPECT_EQ(names(store().read_dir("a/b").value()), std::vector<std::string>{"c.txt"});
}

TEST_F(DiskStoreTest, PrePlantedLinkAtTheTemporaryNameIsNotWrittenThrough) {
  const fs::path victim = base_.path() / "victim.txt";
  put_file(victim, "victim");
  // The name a write of this process once used; the random part of today's names cannot be
  // guessed, and a live process's file is left alone.
  const std::string temp = ".note.txt." + std::to_string(::getpid()) + ".tmp";
  fs::create_symlink(victim, project_ / temp);
  ASSERT_TRUE(store().write("note.txt", "first"));
  // A write that opened the planted name and followed it would have left "first" in the victim.
  EXPECT_EQ(file_text(victim), "victim");
  // The name has to be free again, as a hard link cannot be made over an existing entry.
  fs::remove(project_ / temp);

  // A hard link shares the victim's inode, so truncating it would change the victim.
  fs::create_hard_link(victim, project_ / temp);
  ASSERT_TRUE(store().write("note.txt", "second"));
  EXPECT_EQ(file_text(victim), "victim");
  EXPECT_EQ(file_text(project_ / "note.txt"), "second");
}

// Opening a pipe for reading normally waits until someone opens it for writing. Nobody does here,
// so a store that opened it that way would hang the test instead of failing it.
TEST_F(DiskStoreTest, PipesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((project_ / "pipe").c_str(), 0600), 0);
  fs::create_directories(project_ / "dir");
  ASSERT_EQ(::mkfifo((project_ / "dir" / "p").c_str(), 0600), 0);
  const auto read = store().read("pipe");
  ASSERT_FALSE(read);
  // This message carries the full disk path, where the refusals about links carry the path as
  // asked for.
  EXPECT_EQ(read.error().message, (project_ / "pipe").string() + " is not a regular file");
  EXPECT_FALSE(store().copy("pipe", "pipe2"));
  EXPECT_FALSE(fs::exists(project_ / "pipe2"));
  // The pipe is met while the folder's content is copied, so the message names the pipe and not
  // the folder.
  EXPECT_EQ(store().copy("dir", "dir2").error().message,
            (project_ / "dir" / "p").string() + " is not a regular file");
  EXPECT_EQ(store().kind("pipe"), PathKind::File);
  // The refused copy took its partial output away again.
  EXPECT_FALSE(fs::exists(project_ / "dir2"));
  // Just `pipe` and `dir` are left; `pipe2` and `dir2` would raise the count.
  EXPECT_EQ(store().read_dir("").value().size(), 2u);
  // The list is a temporary that lives until the end of the whole expression, so the pointer into
  // it is still good when it is read.
  EXPECT_EQ(*entry_named(store().read_dir("").value(), "pipe"),
            (DirEntry{"pipe", true, std::nullopt}));
  // A link to a pipe is not a link to a regular file.
  fs::create_symlink("pipe", project_ / "to-pipe");
  EXPECT_EQ(store().read("to-pipe").error().message, unfollowable("to-pipe"));
}

TEST_F(DiskStoreTest, RenameRefusesATakenTargetWithItsDiskPath) {
  ASSERT_TRUE(store().write("a.txt", "a"));
  ASSERT_TRUE(store().write("b.txt", "b"));
  const auto taken = store().rename("a.txt", "b.txt");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, (project_ / "b.txt").string() + " already exists");
  EXPECT_EQ(taken.error().kind, std::errc::file_exists);
  EXPECT_EQ(file_text(project_ / "b.txt"), "b");
  fs::create_symlink("nowhere", project_ / "dangling");
  // A dangling link takes the name as well, though following it finds nothing. It is refused as a
  // link, not as an existing file.
  EXPECT_EQ(store().rename("a.txt", "dangling").error().message, unfollowable("dangling"));
  // A copy does not replace a file either, unlike `write`, which does.
  EXPECT_EQ(store().copy("a.txt", "b.txt").error().message,
            (project_ / "b.txt").string() + " already exists");
}

TEST_F(DiskStoreTest, RenameOntoTheSameFileGoesThrough) {
  // Two names of one file stand in for one name in two letter cases on a file system that
  // ignores case.
  put_file(project_ / "Notes.md", "notes");
  // Needs a file system that tells letter cases apart; elsewhere the second name would already be
  // taken.
  fs::create_hard_link(project_ / "Notes.md", project_ / "notes.md");
  // The target exists but is the very file being renamed, so it is no conflict. Nothing is checked
  // about the old name: POSIX rename() between two hard links of one file succeeds and leaves
  // both.
  EXPECT_TRUE(store().rename("Notes.md", "notes.md"));
  EXPECT_EQ(file_text(project_ / "notes.md"), "notes");
}

TEST_F(DiskStoreTest, RenameNeverPutsALinkOverItsOwnTarget) {
  put_file(project_ / "notes.md", "notes");
  fs::create_symlink("notes.md", project_ / "Notes.md");
  // Followed, the link and its target look like one file. Letting the rename through on that
  // ground would put a link naming itself where the notes were, and lose them.
  EXPECT_EQ(store().rename("Notes.md", "notes.md").error().kind, std::errc::file_exists);
  EXPECT_EQ(file_text(project_ / "notes.md"), "notes");
}

TEST_F(DiskStoreTest, RenameNeverReplacesAFileCreatedMeanwhile) {
  // Each round races a creator against the rename, its start swept across the rename's length:
  // one of them may win, never both.
  for (int round = 0; round < 1500; ++round) {
    const std::string source = "src" + std::to_string(round);
    ASSERT_TRUE(store().write(source, "moved"));
    std::atomic<bool> go{false};
    // A plain bool is enough: the creator writes it, and it is read after `join`, which orders the
    // two.
    bool created = false;
    std::thread creator([&] {
      while (!go.load()) {
      }
      // The delay grows by 600 ns a round and starts over every 100 rounds: round 250 waits 50 *
      // 600 = 30,000 ns. The 1500 rounds thus sweep 0 to 59,400 ns fifteen times.
      const auto start =
          std::chrono::steady_clock::now() + std::chrono::nanoseconds(round % 100 * 600);
      while (std::chrono::steady_clock::now() < start) {
      }
      // O_EXCL makes the open fail when the name is taken, so a descriptor proves that the name
      // was free at that moment.
      const int fd = ::open((project_ / "target").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        created = ::write(fd, "racer", 5) == 5;
        ::close(fd);
      }
    });
    go.store(true);
    const bool renamed = store().rename(source, "target").has_value();
    creator.join();
    // Both can succeed in one way alone: the creator made its file first and the rename then
    // replaced it.
    ASSERT_FALSE(renamed && created) << "round " << round << " replaced the creator's file";
    ASSERT_TRUE(renamed || created);
    EXPECT_EQ(file_text(project_ / "target"), renamed ? "moved" : "racer");
    fs::remove(project_ / "target");
    // The source is still there when the rename lost. When it won, `fs::remove` finds nothing and
    // returns false without throwing.
    fs::remove(project_ / source);
  }
}

TEST_F(DiskStoreTest, ListingSurvivesEntriesVanishingDuringWrites) {
  // Entries that come and go, as the temporary files of other writers do; the store's own writes
  // reuse one temporary name, which hides the gap, so short-lived names stand in for them.
  for (int i = 0; i < 200; ++i) {
    // These files stay throughout, which gives every listing below a lower bound of 200.
    ASSERT_TRUE(store().write("busy/still-" + std::to_string(i), "x"));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> churners;
  for (int c = 0; c < 4; ++c) {
    churners.emplace_back([&, c] {
      // The thread's number and the counter make each name new, so the exclusive create does not
      // collide with another thread's file.
      for (long n = 0; !stop.load(); ++n) {
        const fs::path path =
            project_ / "busy" / (".temp-" + std::to_string(c) + "-" + std::to_string(n));
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        ::unlink(path.c_str());
      }
    });
  }
  for (int i = 0; i < 1000; ++i) {
    const auto listed = store().read_dir("busy");
    // An entry can be gone between reading its name and asking for its size. Such an entry must
    // not make the whole listing fail.
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_GE(listed->size(), 200u);
  }
  stop.store(true);
  // Each thread deletes its file before it looks at `stop` again, so after the joins none is left
  // and the count below can be exact: 200 + 1.
  for (auto& churner : churners) {
    churner.join();
  }
  ASSERT_TRUE(store().write("busy/file.txt", "x"));
  EXPECT_EQ(store().read_dir("busy")->size(), 201u);
}

TEST_F(DiskStoreTest, TheRootCannotBeRemoved) {
  const auto removed = store().remove("");
  ASSERT_FALSE(removed);
  // The empty path names the root, which `remove` has to turn down before deleting anything in it.
  EXPECT_EQ(removed.error().message, "the project folder itself cannot be removed");
  EXPECT_TRUE(fs::is_directory(project_));
}

TEST_F(DiskStoreTest, FailuresOtherThanAbsenceAreRefused) {
  // Longer than the 255 bytes that Linux file systems commonly allow for one name.
  const std::string long_name(300, 'n');
  const auto result = store().write(long_name + "/x", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, std::errc::filename_too_long);
  EXPECT_EQ(result.error().message, "File name too long (os error 36)");
  // The same failure reaches a caller of `kind` as nothing there, since its result has no room for
  // an error.
  EXPECT_EQ(store().kind(long_name + "/x"), std::nullopt);
}

TEST_F(DiskStoreTest, ThePathsLengthHasNoLimit) {
  std::string deep;
  while (deep.size() < 6000) {
    // The first part adds 100 bytes and each later one 101, so the loop ends at 60 folders and
    // 6059 bytes, past the 4096 that Linux accepts for a path in one call. The store therefore has
    // to walk such a path in pieces.
    deep += (deep.empty() ? "" : "/") + std::string(100, 'd');
  }
  ASSERT_TRUE(store().write(deep + "/leaf.txt", "deep"));
  EXPECT_EQ(store().read(deep + "/leaf.txt").value(), "deep");
  EXPECT_EQ(store().kind(deep), PathKind::Folder);
  ASSERT_TRUE(store().rename(deep + "/leaf.txt", deep + "/moved.txt"));
  // The first 100 characters are the outermost folder, so this removes all 60 levels.
  ASSERT_TRUE(store().remove(deep.substr(0, 100)));
  EXPECT_EQ(store().kind(deep.substr(0, 100)), std::nullopt);
}

TEST_F(DiskStoreTest, AProjectFolderMovedAfterOpeningNeverRedirects) {
  ASSERT_TRUE(store().write("doc.txt", "mine"));
  const fs::path elsewhere = base_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  put_file(elsewhere / "doc.txt", "theirs");
  fs::rename(project_, base_.path() / "moved");
  // The path the store was opened with now leads to another folder that also has a doc.txt. The
  // store has to keep to the folder it opened, wherever that has moved, rather than look the path
  // up again.
  fs::create_directory_symlink(elsewhere, project_);
  EXPECT_EQ(store().read("doc.txt").value(), "mine");
  ASSERT_TRUE(store().write("doc.txt", "still mine"));
  EXPECT_EQ(file_text(elsewhere / "doc.txt"), "theirs");
  EXPECT_EQ(file_text(base_.path() / "moved" / "doc.txt"), "still mine");
}

TEST_F(DiskStoreTest, CopyRecreatesLinksWithTheirTargetText) {
  fs::create_directories(project_ / "src");
  put_file(project_ / "src" / "a.txt", "a");
  fs::create_symlink("a.txt", project_ / "src" / "rel");
  fs::create_symlink("../../outside", project_ / "src" / "up");
  ::chmod((project_ / "src" / "a.txt").c_str(), 0640);
  ASSERT_TRUE(store().copy("src", "deep/dst"));
  EXPECT_EQ(fs::read_symlink(project_ / "deep/dst/rel"), "a.txt");
  // A link that leads out of the project is made again with its text unchanged and not followed,
  // so no outside content gets into the copy.
  EXPECT_EQ(fs::read_symlink(project_ / "deep/dst/up"), "../../outside");
  EXPECT_EQ(file_text(project_ / "deep/dst/a.txt"), "a");
  // The copy takes over the mode 0640: read and write for the owner, read for the group.
  EXPECT_EQ(fs::status(project_ / "deep/dst/a.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A folder is never copied into itself.
  EXPECT_FALSE(store().copy("src", "src/inner"));
  EXPECT_FALSE(fs::exists(project_ / "src" / "inner"));

  // The free function takes disk paths and needs no store, so its target may lie outside the
  // project.
  ASSERT_TRUE(copy_recursive(project_ / "src", base_.path() / "free-copy"));
  EXPECT_EQ(fs::read_symlink(base_.path() / "free-copy" / "rel"), "a.txt");
}

TEST_F(DiskStoreTest, ModifiedTime) {
  EXPECT_EQ(store().modified("missing"), std::nullopt);
  ASSERT_TRUE(store().write("f.txt", "x"));
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project_ / "f.txt").c_str(), times, 0), 0);
  // Whole milliseconds since 1970: 1700000000 s and 123456789 ns give 1700000000123, the rest of
  // the nanoseconds being cut off.
  EXPECT_EQ(store().modified("f.txt"), 1700000000123u);
  EXPECT_EQ(store().read_timed("f.txt", 100)->modified, 1700000000123u);
  // One byte against a limit of 0: the call succeeds, with `OverLimit` in place of the content.
  EXPECT_EQ(store().read_timed("f.txt", 0)->content, BoundedRead(OverLimit{1}));
  const struct timespec before_1970[2] = {{0, UTIME_OMIT}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project_ / "f.txt").c_str(), before_1970, 0), 0);
  // A time before 1970 gives no value, rather than wrapping round to a huge one.
  EXPECT_EQ(store().modified("f.txt"), std::nullopt);
  EXPECT_EQ(store().read_timed("f.txt", 100)->modified, std::nullopt);
  EXPECT_TRUE(store().modified("").has_value());
}

TEST_F(DiskStoreTest, NamesThatAreNotUtf8AreDecodedLossily) {
  // The byte 0xe9 opens a three-byte sequence in UTF-8, but a dot follows, so it is invalid and is
  // replaced by one U+FFFD.
  put_file(project_ / "caf\xe9.txt", "x");
  const auto listed = store().read_dir("").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (DirEntry{"caf\uFFFD.txt", true, 1, false}));
}

}  // namespace
}  // namespace corvalen
