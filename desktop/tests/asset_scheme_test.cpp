/*
 * Tests how asset addresses are turned into file paths, which files may be opened, and how range
 * headers are read. An address is first decoded to an absolute path, that path is opened only if
 * it is a regular file inside the project, and a range then picks the bytes to send. The file
 * tests use two separate temporary folders, one holding the project and one standing for
 * everything outside it.
 */
#include "corvalen/asset_scheme.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using asset::Range;
using asset::RangeAnswer;
using asset::Refusal;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(AssetScheme, UrlsNameAbsolutePaths) {
  // The slash after the host only separates; the path is what follows, decoded. %2Fhome%2Fme thus
  // becomes /home/me, and the query or fragment is cut off.
  EXPECT_EQ(asset::path_of("asset://localhost/%2Fhome%2Fme%2Fa%20b.mp4"), "/home/me/a b.mp4");
  EXPECT_EQ(asset::path_of("asset://localhost/%2Fp%2Fclip.mp4?v=3"), "/p/clip.mp4");
  EXPECT_EQ(asset::path_of("asset://localhost/%2Fp%2Fx.png#top"), "/p/x.png");
  EXPECT_EQ(asset::path_of("asset://localhost//p/plain.png"), "/p/plain.png");
  EXPECT_EQ(asset::path_of("asset://localhost/%2Fp%2F%E2%9C%93.txt"), "/p/\u2713.txt");
  // Refused here are a relative path, a NUL byte, a bad or cut-off escape, bytes that are not
  // UTF-8, another host and another scheme.
  for (const std::string_view refused :
       {"asset://localhost/relative.png", "asset://localhost/%2Fp%2Fa%00.png",
        "asset://localhost/%2Fp%2F%ZZ", "asset://localhost/%2Fp%2F%FF.png",
        "asset://elsewhere/%2Fp%2Fa.png", "corvalen://localhost/%2Fp", "asset://localhost/%2"}) {
    EXPECT_EQ(asset::path_of(refused), std::nullopt) << refused;
  }
}

TEST(AssetScheme, UrlOfAPathDecodesBackToIt) {
  const std::string path = "/home/me/Projekt #1/\u00e9t\u00e9 50%?.mp4";
  const std::string url = asset::url_of(path);
  // A raw # or ? in the address would end the path early, so both must be escaped before a query
  // is added.
  EXPECT_EQ(url.find_first_of("#? "), std::string::npos);
  EXPECT_EQ(asset::path_of(url + "?v=2"), path);
}

class AssetOpen : public ::testing::Test {
 protected:
  AssetOpen() {
    // One level below the temporary folder, so that stepping up from the root still lands in a
    // place the test owns.
    root = project.path() / "project";
    write(root / "media/clip.mp4", "0123456789");
    write(root / "notes.html", "<script>alert(1)</script>");
    write(outside.path() / "secret.txt", "secret");
    fs::create_directories(outside.path() / "folder");
    write(outside.path() / "folder/inner.png", "png");
  }

  testing::TempFolder project;
  testing::TempFolder outside;
  fs::path root;
};

TEST_F(AssetOpen, ServesARegularFileInsideTheProject) {
  auto opened = asset::open(root, root / "media/clip.mp4");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size, 10u);
  EXPECT_EQ(opened->mime_type, "video/mp4");
  char buffer[16] = {};
  // Asks for 16 bytes from offset 4 of a 10-byte file and gets the 6 that remain.
  EXPECT_EQ(::pread(opened->fd.get(), buffer, sizeof buffer, 4), 6);
  EXPECT_EQ(std::string_view(buffer, 6), "456789");
}

// A page from the project must not run its scripts in the window, so HTML is labelled as plain
// text.
TEST_F(AssetOpen, ServesTextAsTextOnly) {
  auto opened = asset::open(root, root / "notes.html");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->mime_type, "text/plain");
}

TEST_F(AssetOpen, FollowsAFinalLinkToAFileInsideTheProject) {
  fs::create_symlink(root / "media/clip.mp4", root / "latest.mp4");
  auto opened = asset::open(root, root / "latest.mp4");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size, 10u);
}

TEST_F(AssetOpen, RefusesWhatLiesOutsideOrIsNoRegularFile) {
  fs::create_symlink(outside.path() / "secret.txt", root / "secret.txt");
  fs::create_symlink(outside.path() / "folder", root / "linked");
  fs::create_symlink(root / "media", root / "media-link");
  // Opening a FIFO for reading normally waits for a writer, so a careless open would hang this
  // test rather than fail it.
  ASSERT_EQ(::mkfifo((root / "pipe.wav").c_str(), 0600), 0);
  // The two paths with .. name nothing that exists, yet the answer is forbidden and not not_found:
  // leaving the project is refused whether or not the target is there. Inside the project, a
  // missing name and a path going through a file are both not_found.
  const struct {
    fs::path path;
    Refusal refusal;
  } cases[] = {
      {outside.path() / "secret.txt", Refusal::forbidden},
      {root / "../" / outside.path().filename() / "secret.txt", Refusal::forbidden},
      {root / "media/../../x", Refusal::forbidden},
      {root / "secret.txt", Refusal::forbidden},           // a final link out of the project
      {root / "linked/inner.png", Refusal::forbidden},     // a link through a folder outside
      {root / "media-link/clip.mp4", Refusal::forbidden},  // a link on the way, even inside
      {root / "media-link", Refusal::forbidden},           // a final link to a folder
      {root / "pipe.wav", Refusal::forbidden},             // a FIFO never blocks the window
      {root / "media", Refusal::forbidden},                // a folder
      {root, Refusal::forbidden},
      {root / "missing.png", Refusal::not_found},
      {root / "media/clip.mp4/x", Refusal::not_found},
  };
  for (const auto& c : cases) {
    auto opened = asset::open(root, c.path);
    ASSERT_FALSE(opened.has_value()) << c.path;
    EXPECT_EQ(opened.error(), c.refusal) << c.path;
  }
  EXPECT_EQ(asset::status(Refusal::forbidden), 403);
  EXPECT_EQ(asset::status(Refusal::not_found), 404);
}

TEST(AssetScheme, RangeHeaders) {
  const Range whole{};
  const Range unsatisfiable{RangeAnswer::unsatisfiable, {}};
  // Both ends are inclusive, so 10 to 19 is ten bytes.
  const auto partial = [](std::uint64_t first, std::uint64_t last) {
    return Range{RangeAnswer::partial, {first, last}};
  };
  // With 100 bytes, an end of 500 is cut to 99, and a suffix of 10 starts at 100 - 10 = 90. A
  // start at or past the size, or a suffix of zero, cannot be satisfied. Headers that are
  // malformed, reversed, in another unit, with several ranges or too large for 64 bits are
  // ignored, and the whole file is sent.
  const struct {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Range expected;
  } cases[] = {
      {std::nullopt, 100, whole},
      {"bytes=0-", 100, partial(0, 99)},
      {"bytes=0-0", 100, partial(0, 0)},
      {"bytes=10-19", 100, partial(10, 19)},
      {"bytes=90-500", 100, partial(90, 99)},
      {"bytes=-10", 100, partial(90, 99)},
      {"bytes=-500", 100, partial(0, 99)},
      {" bytes=5-6 ", 100, partial(5, 6)},
      {"bytes=100-", 100, unsatisfiable},
      {"bytes=-0", 100, unsatisfiable},
      {"bytes=0-", 0, unsatisfiable},
      {"bytes=20-10", 100, whole},
      {"bytes=0-1,5-6", 100, whole},
      {"bytes=a-b", 100, whole},
      {"bytes=-", 100, whole},
      {"items=0-5", 100, whole},
      {"bytes=99999999999999999999-", 100, whole},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset::parse_range(c.header, c.size), c.expected) << c.header.value_or("(none)");
  }
}

}  // namespace
}  // namespace corvalen
