/*
 * Checks how a source given as text becomes a file in a project: it is classified, given a name,
 * and then copied, decoded, downloaded or used where it already is. The first tests exercise the
 * pure steps on tables of inputs, and the next ones the folder and file copies on their own.
 * `ImportInto` then runs whole imports through `bring_in_tracked` on a real project folder, and
 * `ImportDownload` adds a loopback server to that setup. Besides the result, many tests check what
 * is left on disk, since a refused import must not leave a partial or scratch file.
 */
#include "corvalen/import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/disk.hpp"
#include "corvalen/project.hpp"
#include "loopback_http.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using ::testing::HasSubstr;
using testing::http_reply;
using testing::HttpReply;
using testing::LoopbackHttp;
using testing::put_file;
using testing::TempFolder;

// Follows links, so for a link it answers the permissions of the file it leads to. The mask drops
// the file type and the set-id bits.
mode_t permission_bits(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ImportClassify, TellsSourcesApartInOrder) {
  using import::ComputerPath;
  using import::DataUrl;
  using import::Download;
  using import::ProjectPath;
  const std::vector<std::pair<std::string, import::Source>> cases = {
      {"", ProjectPath{""}},
      {" \t\n", ProjectPath{""}},
      {"  https://example.com/a.png \n", Download{"https://example.com/a.png"}},
      {"HTTP://EXAMPLE.COM/A/B.PNG?x=1#y", Download{"HTTP://EXAMPLE.COM/A/B.PNG?x=1#y"}},
      {"hTtPs://x", Download{"hTtPs://x"}},
      {"httpx://a", ProjectPath{"httpx://a"}},
      {"data:image/png;base64,iVBORw0=", DataUrl{"image/png", "iVBORw0="}},
      {"data:;base64, QUJD \n", DataUrl{"", "QUJD"}},
      {"data:image/png;base64,", DataUrl{"image/png", ""}},
      {"data:text/plain,hello", ProjectPath{"data:text/plain,hello"}},
      {"DATA:image/png;base64,QUJD", ProjectPath{"DATA:image/png;base64,QUJD"}},
      {"data:image/png;BASE64,QUJD", ProjectPath{"data:image/png;BASE64,QUJD"}},
      // Only the text before the first comma is the header.
      {"data:a,b;base64,QUJD", ProjectPath{"data:a,b;base64,QUJD"}},
      {"data:/x;base64", ProjectPath{"data:/x;base64"}},
      {"file:///tmp/a.mov", ComputerPath{"/tmp/a.mov"}},
      {"file:///tmp/a%20b.mov", ComputerPath{"/tmp/a%20b.mov"}},
      {"file://a.mov", ProjectPath{"a.mov"}},
      {"file://host/a.mov", ProjectPath{"host/a.mov"}},
      {"FILE:///tmp/a.mov", ProjectPath{"FILE:///tmp/a.mov"}},
      {"file://data:image/png;base64,QUJD", ProjectPath{"data:image/png;base64,QUJD"}},
      {"/home/me/clip.mp4", ComputerPath{"/home/me/clip.mp4"}},
      {"media/clip.mp4", ProjectPath{"media/clip.mp4"}},
      {"\\x", ProjectPath{"\\x"}},
  };
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(import::classify(source), expected) << "source: '" << source << "'";
  }
}

// The name is the last part after a slash or backslash, trimmed. When that leaves nothing, "." or
// "..", the fallback takes its place, and an empty fallback becomes "media".
TEST(ImportNames, ChooseName) {
  struct Case {
    std::optional<std::string> preferred;
    std::string fallback;
    std::optional<std::string> extension;
    std::string expected;
  };
  // The extension is added only to a name without a dot, so `poster.final` and `.env` stay as they
  // are and a fallback `b.png` does not become `b.png.bin`. An extension that is present but empty
  // still adds its dot, giving `poster.`, whereas an absent one adds nothing.
  const std::vector<Case> cases = {
      {std::nullopt, "media", "png", "media.png"},
      {"poster", "media", "jpg", "poster.jpg"},
      {"poster.final", "media", "jpg", "poster.final"},
      {".env", "media", "png", ".env"},
      {"a\\b\\c", "media", "png", "c.png"},
      {"x/y/z.gif", "media", "png", "z.gif"},
      {" / ", "media", "png", "media.png"},
      {"..", "media", "png", "media.png"},
      {"a/.", "media", std::nullopt, "media"},
      {"   ", "clip", "mp4", "clip.mp4"},
      {"  name  ", "clip", std::nullopt, "name"},
      {"poster", "media", "", "poster."},
      {std::nullopt, "", std::nullopt, "media"},
      {std::nullopt, "b.png", "bin", "b.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import::choose_name(c.preferred, c.fallback, c.extension), c.expected)
        << "preferred '" << c.preferred.value_or("<none>") << "', fallback '" << c.fallback
        << "', extension '" << c.extension.value_or("<none>") << "'";
  }
}

// Parameters after the semicolon are cut and spaces trimmed before the lookup: ` video/webm ;x` is
// read as `video/webm`. The lookup itself is case-sensitive, and a type it does not know gives
// "bin".
TEST(ImportNames, ExtensionForContentType) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"image/png", "png"},           {"image/jpeg", "jpg"},      {"image/gif", "gif"},
      {"image/webp", "webp"},         {"image/svg+xml", "svg"},   {"video/mp4", "mp4"},
      {"video/mp4; codecs=x", "mp4"}, {" video/webm ;x", "webm"}, {"video/quicktime", "mov"},
      {"audio/mpeg", "mp3"},          {"audio/wav", "wav"},       {"audio/wave", "wav"},
      {"audio/x-wav", "wav"},         {"audio/mp4", "m4a"},       {"audio/aac", "m4a"},
      {"audio/ogg", "ogg"},           {"audio/flac", "flac"},     {"Image/PNG", "bin"},
      {"image/jpg", "bin"},           {"text/html", "bin"},       {"", "bin"},
      {";image/png", "bin"},
  };
  for (const auto& [type, extension] : cases) {
    EXPECT_EQ(import::extension_for(type), extension) << "content type '" << type << "'";
  }
}

TEST(ImportNames, DownloadName) {
  struct Case {
    std::optional<std::string> preferred;
    std::string url;
    std::string content_type;
    std::string expected;
  };
  // A link without a path is named after its host: `example.com` has a dot and stays, while
  // `localhost:8080` has none and gains `.png`. A preferred name gets the content type's extension
  // only if the link's own name has no dot, so "poster" stays bare for `b.png` but becomes
  // `poster.jpg` for `clip` served as image/jpeg.
  const std::vector<Case> cases = {
      {std::nullopt, "HTTPS://EXAMPLE.COM/a/b.png?x=1#y", "text/html", "b.png"},
      {std::nullopt, "http://h/clip", "video/mp4; codecs=x", "clip.mp4"},
      {std::nullopt, "http://h/", "image/png", "download.png"},
      {std::nullopt, "http://h/?a/b.png", "", "download.bin"},
      {std::nullopt, "http://h/a#b/c.png", "audio/ogg", "a.ogg"},
      {std::nullopt, "https://example.com", "image/png", "example.com"},
      {std::nullopt, "http://localhost:8080", "image/png", "localhost:8080.png"},
      {"poster", "http://h/b.png", "image/png", "poster"},
      {"poster", "http://h/clip", "image/jpeg", "poster.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import::download_name(c.preferred, c.url, c.content_type), c.expected)
        << c.url << " as " << c.content_type;
  }
}

// A preferred name takes over the extension of the source, with its case kept. Without one, the
// last part of the path is used as it is.
TEST(ImportNames, CopyName) {
  struct Case {
    std::optional<std::string> preferred;
    std::string path;
    std::string expected;
  };
  // The extension is what follows the last dot, unless that dot is the first character: `.hidden`
  // has none, `..x` has "x", and `name.` has an empty one that still leaves its dot. A trailing
  // slash or "/." is ignored, and a path without a usable last part gives "media". A byte that is
  // not valid UTF-8 is replaced by U+FFFD, the three bytes EF BF BD.
  const std::vector<Case> cases = {
      {std::nullopt, "/tmp/a.mov", "a.mov"},
      {"poster", "/tmp/a.MOV", "poster.MOV"},
      {"poster", "/tmp/archive.tar.gz", "poster.gz"},
      {"poster", "/tmp/.hidden", "poster"},
      {"poster", "/tmp/..x", "poster.x"},
      {"poster", "/tmp/name.", "poster."},
      {"poster", "/tmp/noext", "poster"},
      {std::nullopt, "/tmp/dir/", "dir"},
      {std::nullopt, "/tmp/dir/.", "dir"},
      {std::nullopt, "/tmp/..", "media"},
      {std::nullopt, "/", "media"},
      {std::nullopt, "/tmp/\xff.png", "\xef\xbf\xbd.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import::copy_name(c.preferred, c.path), c.expected) << c.path;
  }
}

// Decoding is strict: white space, missing padding and the URL-safe alphabet are all refused. Each
// fault gives the byte value of the symbol and its offset from zero, so `*` in `aG*s` is symbol 42
// at offset 2.
TEST(ImportDataUrl, DecodesStrictBase64) {
  EXPECT_EQ(import::decode_data("aGVsbG8="), "hello");
  EXPECT_EQ(import::decode_data(""), "");
  // `aGVsbG9=` fails although each of its symbols is in the alphabet. With one padding sign the
  // last symbol has two bits to spare, which must be zero: '8' stands for 60, binary 111100, but
  // '9' for 61, binary 111101.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"aG*s", "Invalid symbol 42, offset 2."},
      {"a", "Invalid input length: 1"},
      {"aGVsbG9=", "Invalid last symbol 57, offset 6."},
      {"aGVsbG8", "Invalid padding"},
      {"aGVs bG8=", "Invalid symbol 32, offset 4."},
      {"aGVsbG8-", "Invalid symbol 45, offset 7."},
  };
  for (const auto& [payload, fault] : faults) {
    EXPECT_EQ(import::decode_data(payload).error(), "the data URL is not valid base64: " + fault)
        << payload;
  }
}

// The paths are derived from `temp_`, so it must be declared before them. Neither `source_` nor
// `target_` exists at the start, nor do the parents "a" and "b" of the target.
class ImportCopyDir : public ::testing::Test {
 protected:
  TempFolder temp_;
  fs::path source_ = temp_.path() / "source";
  fs::path target_ = temp_.path() / "a" / "b" / "target";
};

TEST_F(ImportCopyDir, CopiesTheTreeWithPermissionsAndLinkedContent) {
  fs::create_directories(source_ / "sub" / "deeper");
  put_file(source_ / "top.txt", "top");
  put_file(source_ / "sub" / "deeper" / "run.sh", "#!/bin/sh\n");
  ::chmod((source_ / "sub" / "deeper" / "run.sh").c_str(), 0750);
  put_file(temp_.path() / "outside.txt", "outside");
  fs::create_symlink(temp_.path() / "outside.txt", source_ / "link.txt");

  ASSERT_TRUE(import::copy_dir(source_, target_));
  EXPECT_EQ(file_text(target_ / "top.txt"), "top");
  EXPECT_EQ(file_text(target_ / "sub" / "deeper" / "run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(permission_bits(target_ / "sub" / "deeper" / "run.sh"), 0750u);
  // Asks about the entry itself rather than what it leads to: the link must have turned into a
  // regular file holding a copy of the content.
  EXPECT_FALSE(fs::is_symlink(target_ / "link.txt"));
  EXPECT_EQ(file_text(target_ / "link.txt"), "outside");
}

// Copying into a folder that exists merges: files with the same name are replaced, and others in
// the target are left alone.
TEST_F(ImportCopyDir, IntoAnExistingFolderReplacesFilesOfTheSameName) {
  fs::create_directories(source_);
  put_file(source_ / "same.txt", "new");
  fs::create_directories(target_);
  put_file(target_ / "same.txt", "old content");
  put_file(target_ / "kept.txt", "kept");

  ASSERT_TRUE(import::copy_dir(source_, target_));
  EXPECT_EQ(file_text(target_ / "same.txt"), "new");
  EXPECT_EQ(file_text(target_ / "kept.txt"), "kept");
}

TEST_F(ImportCopyDir, NeverWritesThroughALinkInTheTarget) {
  fs::create_directories(source_);
  put_file(source_ / "linked.txt", "new");
  fs::create_directories(target_);
  put_file(temp_.path() / "victim.txt", "victim");
  fs::create_symlink(temp_.path() / "victim.txt", target_ / "linked.txt");

  // Opening the target's name for writing would follow the link and overwrite the victim outside
  // the tree, so the copy has to fail instead.
  EXPECT_FALSE(import::copy_dir(source_, target_));
  EXPECT_EQ(file_text(temp_.path() / "victim.txt"), "victim");
}

TEST_F(ImportCopyDir, ALinkToAFolderFails) {
  fs::create_directories(source_);
  fs::create_directories(temp_.path() / "elsewhere");
  fs::create_directory_symlink(temp_.path() / "elsewhere", source_ / "folder-link");
  // The link is not descended into. It is handled like a file, and the error is the system's for a
  // folder in a file's place.
  const auto copied = import::copy_dir(source_, target_);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, "Is a directory (os error 21)");
  // The target folder is made before its entries are copied, so it is still there after the
  // failure.
  EXPECT_TRUE(fs::is_directory(target_));
}

TEST_F(ImportCopyDir, AMissingSourceFailsWithTheSystemsMessage) {
  EXPECT_EQ(import::copy_dir(source_, target_).error().message,
            "No such file or directory (os error 2)");
}

TEST(ImportCopyFile, CopiesContentAndPermissionsToANameThatNothingHolds) {
  const TempFolder temp;
  const fs::path source = temp.path() / "run.sh";
  put_file(source, "#!/bin/sh\n");
  ::chmod(source.c_str(), 0750);
  fs::create_directory(temp.path() / "into");
  put_file(temp.path() / "victim.txt", "victim");

  // The plain case comes first, and its `new.sh` stays in the folder for the count at the end.
  ASSERT_TRUE(import::copy_file(source, temp.path() / "into" / "new.sh"));
  EXPECT_EQ(file_text(temp.path() / "into" / "new.sh"), "#!/bin/sh\n");
  EXPECT_EQ(permission_bits(temp.path() / "into" / "new.sh"), 0750u);

  // Whatever holds the name stays as it was, a link and what it leads to included.
  put_file(temp.path() / "into" / "taken.sh", "taken");
  fs::create_symlink(temp.path() / "victim.txt", temp.path() / "into" / "link.sh");
  // A check that follows links would report this name as free, since the link leads nowhere. The
  // name is taken all the same.
  fs::create_symlink(temp.path() / "nowhere", temp.path() / "into" / "dangling.sh");
  for (const char* taken : {"taken.sh", "link.sh", "dangling.sh"}) {
    const auto copied = import::copy_file(source, temp.path() / "into" / taken);
    ASSERT_FALSE(copied) << taken;
    EXPECT_EQ(copied.error().message, "File exists (os error 17)") << taken;
  }
  EXPECT_EQ(file_text(temp.path() / "into" / "taken.sh"), "taken");
  EXPECT_EQ(file_text(temp.path() / "victim.txt"), "victim");
  EXPECT_EQ(fs::read_symlink(temp.path() / "into" / "dangling.sh"), temp.path() / "nowhere");
  // Four entries: `new.sh`, `taken.sh`, `link.sh` and `dangling.sh`. Any scratch file left by the
  // three refused copies would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path() / "into"), {}), 4);
}

// A project folder beside an outside folder:
//   project/inner/clip.mp4, project/link-out -> outside/a.mov
//   outside/a.mov (mode 0640), outside/folder/, outside/to-inner -> project/inner/clip.mp4
class ImportInto : public ::testing::Test {
 protected:
  // The tree must exist before the store is opened on it. The links cross the border in both
  // directions, so the tests can tell a path's spelling from the place it really leads to.
  void SetUp() override {
    fs::create_directories(root_ / "inner");
    fs::create_directories(outside_ / "folder");
    put_file(root_ / "inner" / "clip.mp4", "clip");
    put_file(outside_ / "a.mov", "movie");
    ::chmod((outside_ / "a.mov").c_str(), 0640);
    fs::create_symlink(outside_ / "a.mov", root_ / "link-out");
    fs::create_symlink(root_ / "inner" / "clip.mp4", outside_ / "to-inner");
    auto store = DiskStore::open(root_);
    ASSERT_TRUE(store);
    // Read before the store is moved into the project below, after which `store` no longer holds
    // it.
    disk_root_ = (*store)->root();
    project_ = std::make_unique<Project>(std::move(*store), "project");
  }

  // Runs one whole import with the defaults that the tests share: no preferred name, and "media"
  // as the folder.
  ProjectResult<import::Imported> bring(const std::string& source,
                                        std::optional<std::string> preferred = std::nullopt,
                                        const std::string& folder = "media") {
    return import::bring_in_tracked(*project_, disk_root_, source, folder, preferred);
  }

  // The names of the files in a project folder, sorted; hidden ones too.
  std::vector<std::string> files_in(const std::string& folder) const {
    // A folder that does not exist gives an empty list instead of an exception, so the refusal
    // tests need not care whether "media" was made.
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root_ / folder, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    // The order of a directory listing is unspecified, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder temp_;
  fs::path root_ = temp_.path() / "project";
  fs::path outside_ = temp_.path() / "outside";
  // The root as the store reports it, which is what imports are given; `root_` is the path the
  // tests build themselves.
  fs::path disk_root_;
  // Held by pointer because a project can be built only once `SetUp` has opened its store.
  std::unique_ptr<Project> project_;
};

// The rows run in order against one project, and later ones depend on the files that earlier ones
// made.
TEST_F(ImportInto, SourcesBecomeProjectFiles) {
  struct Case {
    std::string source;
    std::optional<std::string> preferred;
    std::string path;
    bool created;
    std::string content;
  };
  const std::string hello = "data:image/png;base64,aGVsbG8=";
  // A taken name gets a number before its extension: the fourth PNG without a usable name becomes
  // `media 4.png`, while `media.bin` is free and needs none. A source that resolves to a file
  // inside the project is used in place, with `created` false and any preferred name ignored. That
  // holds even for `to-inner`, a link outside that leads in.
  const std::vector<Case> cases = {
      {hello, std::nullopt, "media/media.png", true, "hello"},
      {hello, std::nullopt, "media/media 2.png", true, "hello"},
      {"  data:;base64, aGk= ", std::nullopt, "media/media.bin", true, "hi"},
      {"data:image/jpeg;base64,aGk=", "poster", "media/poster.jpg", true, "hi"},
      {"data:image/jpeg;base64,aGk=", "poster.final", "media/poster.final", true, "hi"},
      {hello, "a\\b\\c", "media/c.png", true, "hello"},
      {hello, " / ", "media/media 3.png", true, "hello"},
      {"data:image/png;base64,", std::nullopt, "media/media 4.png", true, ""},
      {"inner/clip.mp4", std::nullopt, "inner/clip.mp4", false, "clip"},
      {" ./inner//clip.mp4 ", "ignored", "inner/clip.mp4", false, "clip"},
      {"file://inner/clip.mp4", std::nullopt, "inner/clip.mp4", false, "clip"},
      {(root_ / "inner" / "clip.mp4").string(), std::nullopt, "inner/clip.mp4", false, "clip"},
      {"file://" + (outside_ / "to-inner").string(), std::nullopt, "inner/clip.mp4", false, "clip"},
      {"file://" + (outside_ / "a.mov").string(), std::nullopt, "media/a.mov", true, "movie"},
      {(outside_ / "a.mov").string(), "take", "media/take.mov", true, "movie"},
      // A link inside the project that leads out is copied, not used in place.
      {(root_ / "link-out").string(), std::nullopt, "media/link-out", true, "movie"},
  };
  for (const auto& c : cases) {
    const auto got = bring(c.source, c.preferred);
    ASSERT_TRUE(got) << c.source << ": " << got.error().message();
    EXPECT_EQ(got->path, c.path) << c.source;
    EXPECT_EQ(got->created, c.created) << c.source;
    EXPECT_EQ(file_text(root_ / got->path), c.content) << c.source;
  }
  // The copy carries the mode that `SetUp` gave the original.
  EXPECT_EQ(permission_bits(root_ / "media" / "a.mov"), 0640u);
  // The sources used in place must not have added a second file beside the clip.
  EXPECT_EQ(files_in("inner"), std::vector<std::string>{"clip.mp4"});
}

// Each refused source must give its exact message, and the whole run must leave "media" without
// files, hidden ones included.
TEST_F(ImportInto, RefusalsSayWhyAndCreateNoFile) {
  // Messages quote the source after trimming, so three spaces are reported as an empty name. A
  // folder counts as not existing, because an import needs a file. `link-out` is refused here as a
  // project path, although its absolute path is accepted and copied as a file on the computer.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\" does not exist"},
      {"   ", "\"\" does not exist"},
      {"data:text/plain,hello", "\"data:text/plain,hello\" does not exist"},
      {"DATA:image/png;base64,aGk=", "\"DATA:image/png;base64,aGk=\" does not exist"},
      {"data:image/png;base64,aGk", "the data URL is not valid base64: Invalid padding"},
      {"data:image/png;base64,a*k=",
       "the data URL is not valid base64: Invalid symbol 42, offset 1."},
      {"inner", "\"inner\" does not exist"},
      {"inner/missing.png", "\"inner/missing.png\" does not exist"},
      {"../x.png", "\"../x.png\" leaves the project folder"},
      {"\\x.png", "\"\\x.png\" is an absolute path; use a path relative to the project folder"},
      {"link-out", "\"link-out\" is a link to a folder or to something outside the project folder"},
      {(outside_ / "missing.png").string(),
       "\"" + (outside_ / "missing.png").string() + "\" does not exist"},
      {(outside_ / "folder").string(), "\"" + (outside_ / "folder").string() + "\" does not exist"},
      {"file://" + (outside_ / "folder").string() + "/",
       "\"" + (outside_ / "folder").string() + "/\" does not exist"},
  };
  for (const auto& [source, message] : cases) {
    const auto got = bring(source);
    ASSERT_FALSE(got) << source << " gave " << got->path;
    EXPECT_EQ(got.error().message(), message) << source;
  }
  EXPECT_EQ(files_in("media"), std::vector<std::string>{});
}

TEST_F(ImportInto, TheDestinationIsCheckedLikeAnyNewItem) {
  const std::string data = "data:image/png;base64,aGk=";
  EXPECT_EQ(bring(data, std::nullopt, ".Archive").error().message(),
            "\".Archive\" is reserved for the project's archive; choose another name (archiving "
            "something puts it there)");
  EXPECT_EQ(bring(data, std::nullopt, "inner/clip.mp4").error().message(),
            "\"inner/clip.mp4\" is not a folder");
  EXPECT_EQ(bring(data, std::nullopt, "../out").error().message(),
            "\"../out\" leaves the project folder");
  // Folders missing from the destination are created on the way, at any depth shown here: neither
  // "new" nor "deep" exists before.
  const auto nested = bring(data, std::nullopt, "new/deep");
  ASSERT_TRUE(nested) << nested.error().message();
  EXPECT_EQ(nested->path, "new/deep/media.png");
}

TEST_F(ImportInto, AFailedCopyLeavesNothingBehind) {
  // The kernel answers reads at the start of this file with an error, though it is a regular
  // file to stat.
  const std::string unreadable = "/proc/self/mem";
  struct stat st {};
  // The test needs a file that passes the check for a regular file and fails only when it is read.
  // Where the path does not behave like that, it is skipped.
  if (::stat(unreadable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    GTEST_SKIP() << unreadable << " is not a regular file here";
  }
  const auto got = bring(unreadable);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Input/output error (os error 5)");
  // The listing includes hidden names, so a scratch file left by the failed copy would show up
  // here.
  EXPECT_EQ(files_in("media"), std::vector<std::string>{});
}

// Finding a free name and taking it must act as one step. If two imports could settle on the same
// name, one would overwrite the other or fail.
TEST_F(ImportInto, ParallelImportsIntoOneFolderGetDifferentFiles) {
  constexpr int imports = 12;
  std::vector<std::string> sources;
  for (int i = 0; i < imports; ++i) {
    // Half of them copies, half of them data, all asking for the same name.
    sources.push_back(i % 2 == 0 ? (outside_ / "a.mov").string()
                                 : "data:video/quicktime;base64,bW92aWU=");
  }
  // Sized before the threads start, so each one writes only its own element and no lock is needed.
  // The slots begin as errors, so one that was not filled could not pass for a success.
  std::vector<ProjectResult<import::Imported>> results(
      imports, std::unexpected(ProjectError(ProjectError::Io{""})));
  std::vector<std::thread> threads;
  for (int i = 0; i < imports; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. The rest is
    // shared by reference and outlives them, as they are joined below.
    threads.emplace_back([&, i] { results[i] = bring(sources[i], "take"); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<std::string> paths;
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->created);
    EXPECT_EQ(file_text(root_ / result->path), "movie") << result->path;
    paths.insert(result->path);
  }
  // The set drops duplicates, so its size equals the number of imports only if no two were given
  // the same path.
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(imports));
  // Counts what is on disk as well: one file per import and no scratch file beside them.
  EXPECT_EQ(files_in("media").size(), static_cast<std::size_t>(imports));
}

// A body of every byte value, longer than the pieces a download arrives in.
std::string all_bytes() {
  // The shift binds tighter than the `|`, so the length is 1048576 + 3 = 1048579 bytes. The odd
  // tail makes the last piece a partial one.
  std::string bytes(1 << 20 | 3, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The second term shifts the pattern as it goes, so it does not simply repeat every 256 bytes:
    // byte 0 is 0, while byte 256 is 1792 + 1, which wraps to 1. Pieces lost or swapped on the way
    // would therefore change the content.
    bytes[i] = static_cast<char>(i * 7 + i / 251);
  }
  return bytes;
}

constexpr std::uint64_t mib = 1 << 20;

// Targets are compared whole, query included; anything else gets a 404 with a body, which must not
// end up in a file.
HttpReply media_route(const std::string& target) {
  if (target == "/bytes") {
    return http_reply(200, "Content-Type: application/octet-stream\r\n", all_bytes());
  }
  // The chunk size is written in hexadecimal: 100000 is 1048576 bytes. All the chunks together
  // make 3 GiB, past the default limit of 2 GiB, and the client can learn that only by counting.
  if (target == "/3-gib-chunked") {
    // 3072 chunks of 1 MiB, with no length announced.
    return HttpReply{
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n\r\n", false,
        "100000\r\n" + std::string(mib, 'v') + "\r\n", 3072, "0\r\n\r\n"};
  }
  // The fragment of a link is not sent to a server, so a link ending in `?x=1#y` arrives here
  // without `#y`.
  if (target == "/a/b.png?x=1") {
    return http_reply(200, "Content-Type: text/html\r\n", "b png");
  }
  if (target == "/clip") {
    return http_reply(200, "Content-Type: video/mp4; codecs=x\r\n", "clip mp4");
  }
  if (target == "/") {
    return http_reply(200, "Content-Type: image/png\r\n", "root png");
  }
  if (target == "/moved") {
    return http_reply(302, "Location: /clip\r\n", "");
  }
  if (target == "/to-file") {
    return http_reply(302, "Location: file:///etc/passwd\r\n", "");
  }
  if (target == "/huge") {
    return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 2147483649\r\n\r\n", true};
  }
  return http_reply(404, "Content-Type: text/html\r\n", "not here");
}

// `host_` contains the port of `server_`, so the server must be declared first. A new server is
// started for each test.
class ImportDownload : public ImportInto {
 protected:
  LoopbackHttp server_{media_route};
  std::string host_ = "127.0.0.1:" + std::to_string(server_.port());
};

TEST_F(ImportDownload, NamesTheFileAfterTheLinkAndItsContentType) {
  struct Case {
    std::string url;
    std::optional<std::string> preferred;
    std::string path;
    std::string content;
  };
  // After a redirect the name still comes from the link that was asked for, and the extension from
  // the final reply: `/moved` gives `moved.mp4`. A link with only a host asks for "/", but takes
  // the host as its name, whose dots keep the content type's extension away. `/bytes` checks that
  // a binary body longer than one piece arrives unchanged.
  const std::vector<Case> cases = {
      {"HTTP://" + host_ + "/a/b.png?x=1#y", std::nullopt, "media/b.png", "b png"},
      {"http://" + host_ + "/clip", std::nullopt, "media/clip.mp4", "clip mp4"},
      {"http://" + host_ + "/moved", std::nullopt, "media/moved.mp4", "clip mp4"},
      {"http://" + host_ + "/", std::nullopt, "media/download.png", "root png"},
      {"http://" + host_, std::nullopt, "media/" + host_, "root png"},
      {"http://" + host_ + "/clip", "poster", "media/poster.mp4", "clip mp4"},
      {"http://" + host_ + "/a/b.png?x=1", "poster", "media/poster", "b png"},
      {"http://" + host_ + "/bytes", std::nullopt, "media/bytes.bin", all_bytes()},
  };
  for (const auto& c : cases) {
    const auto got = bring(c.url, c.preferred);
    ASSERT_TRUE(got) << c.url << ": " << got.error().message();
    // Compares path and flag together, so a download must also be reported as created.
    EXPECT_EQ(*got, (import::Imported{c.path, true})) << c.url;
    EXPECT_EQ(file_text(root_ / got->path), c.content) << c.url;
  }
}

TEST_F(ImportDownload, AFailedDownloadSaysWhyAndCreatesNothing) {
  const std::string missing = "http://" + host_ + "/missing";
  EXPECT_EQ(bring(missing).error().message(),
            "downloading " + missing + " failed: http status: 404");
  const std::string huge = "http://" + host_ + "/huge";
  EXPECT_EQ(bring(huge).error().message(),
            "downloading " + huge +
                " failed: the response body is larger than request limit: 2147483648");
  const std::string to_file = "http://" + host_ + "/to-file";
  EXPECT_THAT(bring(to_file).error().message(),
              HasSubstr("downloading " + to_file + " failed: Protocol \"file\" not supported"));
  // Stricter than an empty listing: a failed download must not even make the destination folder.
  EXPECT_FALSE(fs::exists(root_ / "media"));
}

// The most this process has held in memory since `forget_peak`, in bytes.
std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      // Skips the six characters of the label. `stoull` then passes over the blanks and stops at
      // the unit, and the value, given in kB, is turned into bytes.
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  // A zero here would make the memory check meaningless, so a missing line fails the test instead.
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

// Lowers the peak to what is held now.
void forget_peak() {
  // Writing 5 to this file resets the peak. The temporary stream is closed at the end of the
  // statement, so the reset has taken effect before the next reading.
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST_F(ImportDownload, ABodyOverTheLimitIsRefusedWithoutBeingHeld) {
  const std::string url = "http://" + host_ + "/3-gib-chunked";
  // The peak otherwise only rises, and earlier work in this process could hide what the download
  // holds.
  forget_peak();
  const std::uint64_t before = peak_resident();
  const auto got = bring(url);
  // Read straight after the import, before the checks below allocate anything of their own.
  const std::uint64_t peak = peak_resident();
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error().message(),
      "downloading " + url + " failed: the response body is larger than request limit: 2147483648");
  // The server runs in this process too, so its own buffers count towards the difference. 64 MiB
  // leaves room for them, yet is far below the 2 GiB that holding the body up to the limit would
  // take.
  EXPECT_LT(peak - before, 64 * mib) << "bytes held at the peak";
  EXPECT_FALSE(fs::exists(root_ / "media"));
  // Only what `SetUp` made is left in the project folder, so the part received before the refusal
  // was not left there under a hidden name.
  EXPECT_EQ(files_in(""), (std::vector<std::string>{"inner", "link-out"}));
}

}  // namespace
}  // namespace corvalen
