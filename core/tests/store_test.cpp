/*
 * Runs one set of behaviour tests over both MemoryStore and DiskStore, so that code written
 * against Store can expect the same answers from either, then tests what is particular to each.
 * Made builds the store and StoreBehaviour owns a Made, so every typed test starts with its own
 * empty store. The shared tests mostly compare error kinds, and the wording of MemoryStore's
 * messages is checked separately.
 */
#include "corvalen/store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/disk.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

using namespace std::string_literals;

// The behaviour that every store shares, run on each implementation.
template <typename S>
struct Made;

// The primary template is only declared, so a store type added to Stores without its own
// specialization does not compile.
template <>
struct Made<MemoryStore> {
  std::shared_ptr<Store> store = std::make_shared<MemoryStore>();
};

template <>
struct Made<DiskStore> {
  // Must stay declared before store, whose initializer opens this path. Members are destroyed in
  // reverse order, so the store is also let go before the folder is deleted.
  testing::TempFolder folder;
  std::shared_ptr<Store> store = DiskStore::open(folder.path()).value();
};

template <typename S>
class StoreBehaviour : public ::testing::Test {
 protected:
  // Typed tests have to write this->store(), because the base class depends on the type parameter
  // and plain names are not looked up in it.
  Store& store() { return *made_.store; }

  // Sorted by name so that whole listings can be compared without relying on the order in which a
  // store returns them.
  std::vector<DirEntry> listing(std::string_view path) {
    auto entries = store().read_dir(path).value();
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  // A failing ASSERT_TRUE returns from this helper only: the failure is recorded, but the calling
  // test goes on.
  void put(std::string_view path, std::string_view bytes) {
    ASSERT_TRUE(store().write(path, bytes)) << path;
  }

 private:
  Made<S> made_;
};

using Stores = ::testing::Types<MemoryStore, DiskStore>;
TYPED_TEST_SUITE(StoreBehaviour, Stores);

// The second field is true for a file and false for a folder, and a folder has no size.
DirEntry file(std::string name, std::uint64_t size) {
  return {std::move(name), true, size};
}
DirEntry folder(std::string name) {
  return {std::move(name), false, std::nullopt};
}

TYPED_TEST(StoreBehaviour, NewStoreIsAnEmptyFolder) {
  EXPECT_EQ(this->store().kind(""), PathKind::Folder);
  EXPECT_EQ(this->store().kind("a"), std::nullopt);
  EXPECT_TRUE(this->listing("").empty());
}

TYPED_TEST(StoreBehaviour, WriteCreatesParentsAndReplaces) {
  this->put("a/b/c.txt", "one");
  EXPECT_EQ(this->store().kind("a"), PathKind::Folder);
  EXPECT_EQ(this->store().kind("a/b"), PathKind::Folder);
  EXPECT_EQ(this->store().kind("a/b/c.txt"), PathKind::File);
  // A listing goes one level deep, so b is there and c.txt is not.
  EXPECT_EQ(this->listing("a"), std::vector{folder("b")});
  EXPECT_EQ(this->listing("a/b"), std::vector{file("c.txt", 3)});
  // The zero byte is appended as a char to a std::string, so it stays part of the 13 bytes; inside
  // a plain literal it would end the text after "second".
  this->put("a/b/c.txt", "second"s + '\0' + "binary");
  EXPECT_EQ(this->store().read("a/b/c.txt").value(), "second"s + '\0' + "binary");
  this->put("a/empty", "");
  EXPECT_EQ(this->store().read("a/empty").value(), "");
  EXPECT_EQ(this->listing("a"), (std::vector{folder("b"), file("empty", 0)}));
}

TYPED_TEST(StoreBehaviour, ReadAndListRefuseTheWrongKind) {
  this->put("d/f", "x");
  EXPECT_FALSE(this->store().read("d"));
  EXPECT_FALSE(this->store().read_dir("d/f"));
  const auto missing = this->store().read("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, std::errc::no_such_file_or_directory);
  EXPECT_EQ(this->store().read_dir("nope").error().kind, std::errc::no_such_file_or_directory);
}

TYPED_TEST(StoreBehaviour, BoundedReadsAnswerTheSizeAboveTheLimit) {
  this->put("ten", "0123456789");
  this->put("empty", "");
  struct Case {
    const char* path;
    std::uint64_t limit;
    BoundedRead read;
  };
  // The limit is inclusive: ten bytes fit a limit of 10, while 9 answers OverLimit with the full
  // size of 10. An empty file fits even a limit of 0.
  const Case cases[] = {
      {"ten", 11, "0123456789"s}, {"ten", 10, "0123456789"s}, {"ten", 9, OverLimit{10}},
      {"ten", 0, OverLimit{10}},  {"empty", 0, ""s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(this->store().read_at_most(c.path, c.limit).value(), c.read)
        << c.path << " within " << c.limit;
  }
  this->put("d/f", "x");
  EXPECT_EQ(this->store().read_at_most("d", 10).error(), this->store().read("d").error());
  EXPECT_EQ(this->store().read_at_most("nope", 10).error().kind,
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(this->store().read_at_most("d//f", 10).error().kind, std::errc::invalid_argument);
}

TYPED_TEST(StoreBehaviour, WriteRefusesWhereItCannotGo) {
  this->put("x", "file");
  // Three places refuse a write: below a file, over a folder and at the root, which is the empty
  // path. The checks in between show that a refused write leaves the file or folder as it was.
  EXPECT_FALSE(this->store().write("x/y.txt", "z"));
  EXPECT_EQ(this->store().read("x").value(), "file");
  ASSERT_TRUE(this->store().create_dir_all("d"));
  EXPECT_FALSE(this->store().write("d", "z"));
  EXPECT_EQ(this->store().kind("d"), PathKind::Folder);
  EXPECT_FALSE(this->store().write("", "z"));
}

TYPED_TEST(StoreBehaviour, CreateDirAll) {
  ASSERT_TRUE(this->store().create_dir_all("p/q/r"));
  // Folders that exist already, the root included, count as success, so callers need not check
  // first. A file at the path or above it is an error.
  ASSERT_TRUE(this->store().create_dir_all("p/q"));
  ASSERT_TRUE(this->store().create_dir_all(""));
  EXPECT_EQ(this->store().kind("p/q/r"), PathKind::Folder);
  this->put("p/file", "x");
  EXPECT_FALSE(this->store().create_dir_all("p/file"));
  EXPECT_FALSE(this->store().create_dir_all("p/file/sub"));
  EXPECT_EQ(this->store().read("p/file").value(), "x");
}

TYPED_TEST(StoreBehaviour, RenameMovesATreeAndCreatesParents) {
  this->put("a/b/c.txt", "c");
  // Shares its first letter with the folder a, so it would move too if paths were matched as plain
  // string prefixes.
  this->put("ab", "sibling");
  ASSERT_TRUE(this->store().rename("a", "z/a2"));
  EXPECT_EQ(this->store().kind("a"), std::nullopt);
  EXPECT_EQ(this->store().kind("z/a2/b"), PathKind::Folder);
  EXPECT_EQ(this->store().read("z/a2/b/c.txt").value(), "c");
  EXPECT_EQ(this->store().read("ab").value(), "sibling");
}

TYPED_TEST(StoreBehaviour, RenameRefusesATakenOrMissingPath) {
  // Two names that differ only in case must be two files, so the disk run needs a temporary folder
  // on a case-sensitive file system.
  this->put("A.md", "upper");
  this->put("a.md", "lower");
  // The target must be free. A plain POSIX rename would replace a.md here, so a store cannot
  // simply pass the call on.
  const auto taken = this->store().rename("A.md", "a.md");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, std::errc::file_exists);
  EXPECT_EQ(this->store().read("a.md").value(), "lower");
  EXPECT_EQ(this->store().read("A.md").value(), "upper");
  const auto missing = this->store().rename("nope", "new/place");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, std::errc::no_such_file_or_directory);
  // A failed rename must not leave behind the parent folder it would have needed.
  EXPECT_EQ(this->store().kind("new"), std::nullopt);
}

TYPED_TEST(StoreBehaviour, CopyDuplicatesATree) {
  this->put("src/one.txt", "1");
  this->put("src/sub/two.txt", "22");
  ASSERT_TRUE(this->store().copy("src", "dst/copy"));
  EXPECT_EQ(this->store().read("dst/copy/one.txt").value(), "1");
  EXPECT_EQ(this->store().read("dst/copy/sub/two.txt").value(), "22");
  EXPECT_EQ(this->store().read("src/sub/two.txt").value(), "22");
  ASSERT_TRUE(this->store().copy("src/one.txt", "single.txt"));
  EXPECT_EQ(this->store().read("single.txt").value(), "1");
  const auto taken = this->store().copy("src/one.txt", "single.txt");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, std::errc::file_exists);
  EXPECT_EQ(this->store().copy("nope", "other").error().kind, std::errc::no_such_file_or_directory);
}

TYPED_TEST(StoreBehaviour, RemoveDeletesATree) {
  this->put("a/b/c.txt", "c");
  this->put("ab", "sibling");
  ASSERT_TRUE(this->store().remove("a"));
  EXPECT_EQ(this->store().kind("a"), std::nullopt);
  EXPECT_EQ(this->store().kind("a/b/c.txt"), std::nullopt);
  EXPECT_EQ(this->store().read("ab").value(), "sibling");
  ASSERT_TRUE(this->store().remove("ab"));
  // Removing what is already gone is an error, not a silent success.
  EXPECT_EQ(this->store().remove("ab").error().kind, std::errc::no_such_file_or_directory);
}

TYPED_TEST(StoreBehaviour, TheRootCannotBeRemoved) {
  this->put("keep", "x");
  EXPECT_FALSE(this->store().remove(""));
  EXPECT_EQ(this->store().read("keep").value(), "x");
}

TYPED_TEST(StoreBehaviour, PathsNotInNormalFormAreRefused) {
  this->put("a/b", "x");
  // Several of these would lead to a or a/b on a real file system, so the refusal has to come from
  // the form of the path. The s suffix keeps the final zero byte; without it the last entry would
  // be the valid path a/b.
  const std::string bad[] = {"/a", "a/", "a//b", "./a", "a/.", "a/../a/b", "..", "a/b\0"s};
  for (const auto& path : bad) {
    SCOPED_TRACE(path);
    // kind() and modified() have no error to return, so a malformed path looks the same as a
    // missing one.
    EXPECT_EQ(this->store().kind(path), std::nullopt);
    EXPECT_EQ(this->store().read(path).error().kind, std::errc::invalid_argument);
    EXPECT_EQ(this->store().read_dir(path).error().kind, std::errc::invalid_argument);
    EXPECT_EQ(this->store().write(path, "y").error().kind, std::errc::invalid_argument);
    EXPECT_EQ(this->store().create_dir_all(path).error().kind, std::errc::invalid_argument);
    // The source is valid and only the target is bad, so the read of a/b after the loop also shows
    // that nothing was moved.
    EXPECT_EQ(this->store().rename("a/b", path).error().kind, std::errc::invalid_argument);
    EXPECT_EQ(this->store().copy(path, "c").error().kind, std::errc::invalid_argument);
    EXPECT_EQ(this->store().remove(path).error().kind, std::errc::invalid_argument);
    EXPECT_EQ(this->store().modified(path), std::nullopt);
  }
  EXPECT_EQ(this->store().read("a//b").error().message,
            "\"a//b\" is not a project path in normal form");
  EXPECT_EQ(this->store().read("a/b").value(), "x");
}

TYPED_TEST(StoreBehaviour, ConcurrentWritesOfOneFileEachLandWhole) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> contents;
  for (int i = 0; i < kWriters; ++i) {
    // Each writer has its own letter and its own length, from 20000 to 27000 bytes, so a mix of
    // two writes or a cut-off one equals none of the contents.
    contents.push_back(std::string(20000 + i * 1000, static_cast<char>('a' + i)));
  }
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // Takes i by value because the loop goes on changing it; everything else is by reference and
    // outlives the threads, which are joined below.
    writers.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        EXPECT_TRUE(this->store().write("shared/file.bin", contents[i]));
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  const auto last = this->store().read("shared/file.bin").value();
  EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end())
      << "mixed content of " << last.size() << " bytes";
  // The single entry shows that the writes left no other file beside the target.
  EXPECT_EQ(this->listing("shared"), std::vector{file("file.bin", last.size())});
}

// What only the disk store does.

TEST(DiskStoreBoundedRead, RefusesAPipeAndFollowsALinkAsReadDoes) {
  const testing::TempFolder folder;
  const auto store = DiskStore::open(folder.path()).value();
  // Opening a pipe for reading normally waits for a writer, and there is none, so a store that did
  // so would hang here instead of failing.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  const auto pipe = store->read_at_most("pipe", 10);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().message, (folder.path() / "pipe").string() + " is not a regular file");
  ASSERT_TRUE(store->write("media/clip.bin", "0123456789"));
  // A relative link target is resolved from the folder that holds the link, so this leads to
  // media/clip.bin inside the store.
  std::filesystem::create_symlink("media/clip.bin", folder.path() / "clip");
  EXPECT_EQ(store->read_at_most("clip", 9).value(), BoundedRead(OverLimit{10}));
  EXPECT_EQ(store->read_at_most("clip", 10).value(), BoundedRead("0123456789"s));
  std::filesystem::create_symlink("/etc/hostname", folder.path() / "outside");
  EXPECT_EQ(store->read_at_most("outside", 100).error(), store->read("outside").error());
}

// A file that holds more than fstat says, as one that grows while it is read does: the read stops
// one byte past the limit instead of reading on to the end.
TEST(DiskStoreBoundedRead, StopsPastTheLimitWhenTheSizeIsShort) {
  // Files under /proc report a size of 0 yet yield text when read, which stands in for the growing
  // file.
  const auto proc = DiskStore::open("/proc/self").value();
  const std::string status = proc->read("status").value();
  // With more than 17 bytes in the file, the 17 expected below can only be where the read stopped,
  // not the true size.
  ASSERT_GT(status.size(), 17u);
  EXPECT_EQ(proc->read_at_most("status", 16).value(), BoundedRead(OverLimit{17}));
  // Index 0 is the alternative that holds the content, so the whole file came back within the
  // limit of 1 MiB.
  EXPECT_EQ(proc->read_at_most("status", 1 << 20).value().index(), 0u);
}

// What only the memory store says, in its own words.

TEST(MemoryStore, Messages) {
  MemoryStore store;
  ASSERT_TRUE(store.write("x", "1"));
  // The message names the file that is in the way, not the path that was asked for.
  EXPECT_EQ(store.write("x/y.txt", "2").error().message, "x is a file");
  EXPECT_EQ(store.write("x/y.txt", "2").error().kind, std::errc::not_a_directory);
  EXPECT_EQ(store.create_dir_all("x/y").error().message, "x is a file");
  ASSERT_TRUE(store.create_dir_all("d/e"));
  EXPECT_EQ(store.write("d", "2").error().message, "d already exists");
  // The wrong kind is reported as missing: d is a folder, so there is no file d to read, and x is
  // a file, so there is no folder x to list.
  EXPECT_EQ(store.read("d").error().message, "d does not exist");
  EXPECT_EQ(store.read_dir("x").error().message, "x does not exist");
  EXPECT_EQ(store.read("a b/c").error().message, "a b/c does not exist");
  ASSERT_TRUE(store.write("A.md", "A"));
  ASSERT_TRUE(store.write("a.md", "a"));
  EXPECT_EQ(store.rename("A.md", "a.md").error().message, "a.md already exists");
  EXPECT_EQ(store.copy("gone", "new").error().message, "gone does not exist");
  EXPECT_EQ(store.remove("gone").error().message, "gone does not exist");
  EXPECT_EQ(store.modified("x"), std::nullopt);
}

TEST(MemoryStore, ListsChildrenInByteOrder) {
  MemoryStore store;
  // As full paths, a! sorts before a/z because '!' is 0x21 and '/' is 0x2F, yet the listing must
  // put the folder a before a!. Capital B comes first as 0x42, and é last because its UTF-8 form
  // starts with 0xC3.
  for (const char* path : {"b", "a/z", "B", "a!", "é"}) {
    ASSERT_TRUE(store.write(path, "x"));
  }
  std::vector<std::string> names;
  const auto listed = store.read_dir("").value();
  for (const auto& entry : listed) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a!", "b", "é"}));
}

TEST(MemoryStore, SubtreeOperationsLeaveLookalikeKeys) {
  MemoryStore store;
  ASSERT_TRUE(store.write("a/x", "1"));
  // In byte order a! falls just before a/x and ab/y just after it, so a subtree range that is too
  // wide at either end would take one of them along.
  ASSERT_TRUE(store.write("a!", "2"));
  ASSERT_TRUE(store.write("ab/y", "3"));
  ASSERT_TRUE(store.copy("a", "c"));
  ASSERT_TRUE(store.remove("a"));
  EXPECT_EQ(store.kind("a"), std::nullopt);
  EXPECT_EQ(store.read("a!").value(), "2");
  EXPECT_EQ(store.read("ab/y").value(), "3");
  EXPECT_EQ(store.read("c/x").value(), "1");
  EXPECT_EQ(store.kind("c/y"), std::nullopt);
}

}  // namespace
}  // namespace corvalen
