/*
 * Looks up an external program in a fixed order: an override variable first, then the folders of
 * PATH, then a list of fixed folders. Most tests pass programs::find a callable as the
 * environment, backed by a map or a string, so lookups stay inside a temporary folder. The last
 * test changes the real process environment and puts PATH back before its checks.
 */
#include "corvalen/programs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOverride = "CORVALEN_FFMPEG";

// The file has no execute permission and could not run, so a test that finds it shows that the
// lookup asks for neither. The parent folder must exist already, as an ofstream makes no folders.
void make_file(const fs::path& path) {
  std::ofstream(path) << "not even a program";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Folders "a", "b", "fixed1", "fixed2" under a temporary folder, and an environment of our own.
class ProgramsFind : public ::testing::Test {
 protected:
  ProgramsFind() {
    for (const char* name : {"a", "b", "fixed1", "fixed2"}) {
      fs::create_directory(dir(name));
    }
    // The views point into the strings of fixed_, so fixed_ is filled first and must not change
    // afterwards, or the views would dangle.
    fixed_ = {dir("fixed1").string(), dir("fixed2").string()};
    fixed_views_ = {fixed_[0], fixed_[1]};
  }

  fs::path dir(std::string_view name) const { return temp_.path() / name; }

  std::optional<fs::path> find() const {
    // A name missing from the map gives nullopt, which keeps an unset variable apart from one set
    // to an empty string.
    const auto environment = [this](const std::string& name) -> std::optional<std::string> {
      const auto it = env_.find(name);
      return it == env_.end() ? std::nullopt : std::optional(it->second);
    };
    return programs::find(environment, fixed_views_, kOverride, "ffmpeg");
  }

  testing::TempFolder temp_;
  std::vector<std::string> fixed_;
  std::vector<std::string_view> fixed_views_;
  std::map<std::string, std::string> env_;
};

TEST_F(ProgramsFind, OverrideIsTakenAsItStands) {
  make_file(dir("a") / "ffmpeg");
  // PATH holds a match, yet the override's path comes back although nothing exists there: an
  // override is not checked against the disk.
  env_ = {{"PATH", dir("a").string()}, {std::string(kOverride), "/no/such/ffmpeg"}};
  EXPECT_EQ(find(), fs::path("/no/such/ffmpeg"));
}

TEST_F(ProgramsFind, EmptyOverrideIsIgnored) {
  make_file(dir("a") / "ffmpeg");
  env_ = {{"PATH", dir("a").string()}, {std::string(kOverride), ""}};
  EXPECT_EQ(find(), dir("a") / "ffmpeg");
}

TEST(ProgramsSearch, OrderAndWhatCounts) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // under the temporary folder
    std::optional<std::string> path;
    std::optional<std::string> expected;  // under the temporary folder
  } cases[] = {
      {"first PATH folder wins", {"a/ffmpeg", "b/ffmpeg"}, "a:b", "a/ffmpeg"},
      {"later PATH folder", {"b/ffmpeg", "fixed1/ffmpeg"}, "a:b", "b/ffmpeg"},
      {"trailing slash in PATH", {"b/ffmpeg"}, "b/", "b/ffmpeg"},
      {"fixed folders after PATH", {"fixed2/ffmpeg"}, "a", "fixed2/ffmpeg"},
      {"fixed folders in order", {"fixed1/ffmpeg", "fixed2/ffmpeg"}, "a", "fixed1/ffmpeg"},
      {"no PATH at all", {"a/ffmpeg", "fixed2/ffmpeg"}, std::nullopt, "fixed2/ffmpeg"},
      {"nowhere", {"a/other"}, "a:b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempFolder temp;
    const auto under = [&](const std::string& rel) { return temp.path() / rel; };
    for (const char* name : {"a", "b", "fixed1", "fixed2"}) {
      fs::create_directory(under(name));
    }
    for (const auto& file : c.files) {
      make_file(under(file));
    }
    // Makes the case's relative entries absolute, so "a:b" becomes the two temporary folders
    // joined by a colon. At the last entry colon is npos, and npos - start is still a huge count,
    // which substr cuts down to what is left.
    std::string path;
    if (c.path) {
      for (std::string::size_type start = 0;;) {
        const auto colon = c.path->find(':', start);
        path += (under(c.path->substr(start, colon - start))).string();
        if (colon == std::string::npos) {
          break;
        }
        path += ':';
        start = colon + 1;
      }
    }
    const std::vector<std::string> fixed = {under("fixed1").string(), under("fixed2").string()};
    const std::vector<std::string_view> fixed_views = {fixed[0], fixed[1]};
    const auto environment = [&](const std::string& name) -> std::optional<std::string> {
      if (name == "PATH" && c.path) {
        return path;
      }
      return std::nullopt;
    };
    const auto found = programs::find(environment, fixed_views, kOverride, "ffmpeg");
    if (c.expected) {
      EXPECT_EQ(found, under(*c.expected));
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

TEST_F(ProgramsFind, FolderOfThatNameIsSkipped) {
  fs::create_directory(dir("a") / "ffmpeg");
  make_file(dir("b") / "ffmpeg");
  env_ = {{"PATH", dir("a").string() + ":" + dir("b").string()}};
  EXPECT_EQ(find(), dir("b") / "ffmpeg");
}

TEST_F(ProgramsFind, LinksAreFollowed) {
  make_file(dir("target"));
  // The link in a points at nothing and is passed over. The one in b leads to a file, and the
  // answer is the link's own path, not its target.
  fs::create_symlink(dir("missing"), dir("a") / "ffmpeg");
  fs::create_symlink(dir("target"), dir("b") / "ffmpeg");
  env_ = {{"PATH", dir("a").string() + ":" + dir("b").string()}};
  EXPECT_EQ(find(), dir("b") / "ffmpeg");
}

TEST_F(ProgramsFind, EmptyPathEntryMeansTheWorkingFolder) {
  make_file(dir("b") / "ffmpeg");
  const auto previous = fs::current_path();
  // The empty entry between the two colons stands for this folder, so the answer is the bare
  // relative name. The working folder belongs to the whole process, hence its return before the
  // check.
  fs::current_path(dir("b"));
  env_ = {{"PATH", dir("a").string() + "::" + dir("fixed1").string()}};
  const auto found = find();
  fs::current_path(previous);
  EXPECT_EQ(found, fs::path("ffmpeg"));
}

// The plain form reads the process's environment and searches the fixed folders too.
TEST_F(ProgramsFind, ProcessEnvironment) {
  make_file(dir("a") / "ffmpeg");
  // Kept as an optional so that a PATH that was unset is unset again afterwards instead of being
  // left empty.
  const auto saved = programs::process_environment("PATH");
  ::setenv("PATH", dir("a").c_str(), 1);
  ::setenv("CORVALEN_TEST_PROGRAM", "", 1);
  const auto from_path = programs::find("CORVALEN_TEST_PROGRAM", "ffmpeg");
  ::setenv("CORVALEN_TEST_PROGRAM", "/elsewhere/ffmpeg", 1);
  const auto from_override = programs::find("CORVALEN_TEST_PROGRAM", "ffmpeg");
  ::unsetenv("CORVALEN_TEST_PROGRAM");
  if (saved) {
    ::setenv("PATH", saved->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
  EXPECT_EQ(from_path, dir("a") / "ffmpeg");
  EXPECT_EQ(from_override, fs::path("/elsewhere/ffmpeg"));
  EXPECT_EQ(programs::process_environment("CORVALEN_TEST_PROGRAM"), std::nullopt);
}

}  // namespace
}  // namespace corvalen
