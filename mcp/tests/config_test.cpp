/*
 * Runs the configuration code against throwaway folders on the real file system and checks what it
 * leaves there: names, permission bits, contents and exact error texts. The tests go from choosing
 * the folder, through making it private and reading the settings in it, to atomic writes and
 * clearing the endpoint file. Environment variables and the umask belong to the whole process, so
 * tests change them through scoped objects, and tests that share a process must not run side by
 * side.
 */
#include "corvalen/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scoped_variable.hpp"
#include "temp_folder.hpp"
#include "traced.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::ScopedVariable;
using testing::TempFolder;

// Sorted, because a directory iterator gives entries in no set order. Tests compare the whole
// list, so a forgotten temporary file shows up as an extra name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The umask for one test.
class ScopedUmask {
 public:
  // umask() returns the mask it replaces, so one call both sets the new mask and saves the old one
  // for the destructor.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  // A copy would put the old mask back a second time, perhaps over one set since.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The home folder in the password database for the effective user, or an empty string when there
// is no entry. It gives the expected folder when HOME is unset or empty.
std::string password_home() {
  const struct passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_dir : "";
}

TEST(ConfigDir, FollowsTheEnvironmentInOrder) {
  using Maybe = std::optional<std::string>;
  struct Case {
    Maybe own;
    Maybe xdg;
    Maybe home;
    std::string expected;
  };
  const std::string id = "com.corvalen.studio";
  // An empty variable counts as unset, and a relative XDG_CONFIG_HOME is passed over for HOME. The
  // program's own variable is taken as it stands, relative or with spaces, and without the id
  // appended.
  const Case cases[] = {
      {"/srv/conf", "/xdg", "/home/u", "/srv/conf"},
      {" relative/ as given ", {}, {}, " relative/ as given "},
      {"", "/xdg", "/home/u", "/xdg/" + id},
      {{}, "/xdg/", "/home/u", "/xdg/" + id},
      {{}, "relative", "/home/u", "/home/u/.config/" + id},
      {{}, "", "/home/u", "/home/u/.config/" + id},
      {{}, {}, "/home/u", "/home/u/.config/" + id},
      {{}, {}, {}, password_home() + "/.config/" + id},
      {{}, {}, "", password_home() + "/.config/" + id},
  };
  for (const Case& c : cases) {
    const ScopedVariable own("CORVALEN_CONFIG_DIR", c.own);
    const ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
    const ScopedVariable home("HOME", c.home);
    // Normalizing both sides makes doubled slashes equal to single ones, so "/xdg/" and "/xdg"
    // lead to the same expected folder.
    EXPECT_EQ(fs::path(config::config_dir()).lexically_normal(),
              fs::path(c.expected).lexically_normal())
        << c.own.value_or("-") << " " << c.xdg.value_or("-") << " " << c.home.value_or("-");
  }
}

TEST(ConfigDir, CheckedDirCreatesTheFolderPrivately) {
  const TempFolder temp;
  // Under this mask a plain mkdir with 0777 would give 0755, so finding 0700 shows that the
  // narrower mode was asked for.
  const ScopedUmask umask(022);
  const ScopedVariable own("CORVALEN_CONFIG_DIR", (temp.path() / "a" / "b").string());
  auto dir = config::checked_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, temp.path() / "a" / "b");
  EXPECT_EQ(mode_of(temp.path() / "a"), 0700U);
  EXPECT_EQ(mode_of(temp.path() / "a" / "b"), 0700U);
  // Made already: nothing changes.
  ASSERT_TRUE(config::checked_dir().has_value());
}

TEST(ConfigDir, APrivateFolderInASharedPlaceMustBeThisUsersOwn) {
  const TempFolder shared;
  const fs::path dir = shared.path() / "com.corvalen.studio";
  {
    // A mask of 0 takes no bits away, so the 0700 below has to come from claim_private_dir itself.
    const ScopedUmask umask(0);
    ASSERT_TRUE(config::claim_private_dir(dir).has_value());
    EXPECT_EQ(mode_of(dir), 0700U);
    ASSERT_TRUE(config::claim_private_dir(dir).has_value());
  }

  // Turns 0700 into 0702. The claim must refuse such a folder, not quietly narrow it, since others
  // may already have written there.
  fs::permissions(dir, fs::perms::others_write, fs::perm_options::add);
  auto open_to_others = config::claim_private_dir(dir);
  ASSERT_FALSE(open_to_others.has_value());
  EXPECT_EQ(open_to_others.error(),
            "Corvalen found no home folder, and " + dir.string() +
                " in the shared temporary folder is not private to this user (a folder owned by "
                "this user that no one else can write to); remove it or set HOME or "
                "CORVALEN_CONFIG_DIR");
  // Back to 0700, so that the owner is the one thing wrong with the folder in the last check.
  fs::permissions(dir, fs::perms::others_write, fs::perm_options::remove);

  const fs::path elsewhere = shared.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // The link leads to a folder this user made, yet it is refused: the name itself must be a real
  // folder.
  fs::create_directory_symlink(elsewhere, shared.path() / "link");
  EXPECT_FALSE(config::claim_private_dir(shared.path() / "link").has_value());

  testing::put_file(shared.path() / "file", "");
  EXPECT_FALSE(config::claim_private_dir(shared.path() / "file").has_value());

  // Giving a folder to another user takes root's rights, so the check for a foreign owner is left
  // out for ordinary users.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(config::claim_private_dir(dir).has_value());
  }
}

// googletest builds a new fixture for each test, so each starts with an empty folder. file() just
// names the settings file; a test that wants it there has to write it.
class SettingsFile : public ::testing::Test {
 protected:
  const fs::path& dir() const { return temp_.path(); }
  fs::path file() const { return temp_.path() / "settings.json"; }

 private:
  TempFolder temp_;
};

TEST_F(SettingsFile, MissingIsNoneAndBlankIsEmpty) {
  EXPECT_EQ(config::settings_fields(dir()).value(), std::nullopt);
  testing::put_file(file(), " \n\t\r\n");
  // An empty object, not nullopt: callers can tell a blank file from a missing one.
  EXPECT_EQ(config::settings_fields(dir()).value(), std::optional<json::Object>(json::Object{}));
}

TEST_F(SettingsFile, AnObjectGivesItsMembers) {
  testing::put_file(file(), R"({"show_archive": true, "zoom": [1, 2]})");
  auto fields = config::settings_fields(dir());
  ASSERT_TRUE(fields.has_value());
  // The outer layer says that reading worked, the inner one that the file exists; the double
  // dereference below goes through both.
  ASSERT_TRUE(fields->has_value());
  EXPECT_EQ(json::to_string(json::Value(**fields)), R"({"show_archive":true,"zoom":[1,2]})");
}

TEST_F(SettingsFile, DamagedTextIsRefusedNamingTheFile) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string path = file().string();
  const std::string invalid = json::parse("{\"a\": true,\n}").error();
  ASSERT_NE(invalid.find("at line 2 column 1"), std::string::npos) << invalid;
  const Case cases[] = {
      {"{\"a\": true,\n}", path + " is not valid JSON (" + invalid + "); fix or delete it"},
      {"[]", path + " is not a JSON object; fix or delete it"},
      {"\"text\"", path + " is not a JSON object; fix or delete it"},
      {"{\"a\": \"\xff\"}", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    testing::put_file(file(), c.text);
    auto fields = config::settings_fields(dir());
    ASSERT_FALSE(fields.has_value()) << c.text;
    EXPECT_EQ(fields.error().message, c.message);
  }
}

// A folder must come back as an error and not pass for a missing file, which would read as no
// settings at all.
TEST_F(SettingsFile, AFolderInItsPlaceIsAnError) {
  fs::create_directory(file());
  auto fields = config::settings_fields(dir());
  ASSERT_FALSE(fields.has_value());
  EXPECT_EQ(fields.error().message, os_error_message(EISDIR));
}

TEST(PrivateWrite, ReplacesAWiderFileWithExactlyOwnerOnly) {
  const TempFolder temp;
  const fs::path target = temp.path() / "activity.json";
  testing::put_file(target, "old");
  fs::permissions(target, fs::perms(0644));
  // With 0277, creating the file as 0600 would leave 0400, as the mask also takes the owner's
  // write bit. Exactly 0600 under all three masks means that the mode cannot rest on the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    const ScopedUmask umask(mask);
    ASSERT_TRUE(config::write_private_atomically(target, "new text").has_value());
    EXPECT_EQ(testing::file_text(target), "new text");
    EXPECT_EQ(mode_of(target), 0600U) << "umask " << mask;
  }
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"activity.json"});
}

TEST(PrivateWrite, CreatesMissingFoldersPrivately) {
  const TempFolder temp;
  const ScopedUmask umask(022);
  const fs::path target = temp.path() / "conf" / "deeper" / "settings.json";
  ASSERT_TRUE(config::write_private_atomically(target, "{}\n").has_value());
  EXPECT_EQ(testing::file_text(target), "{}\n");
  EXPECT_EQ(mode_of(temp.path() / "conf"), 0700U);
  EXPECT_EQ(mode_of(temp.path() / "conf" / "deeper"), 0700U);
}

// A new name survives a crash for certain once its parent folder is flushed after the rename or
// mkdir that made it. A flush before that step would promise nothing, so the order of the calls is
// checked.
TEST(PrivateWrite, FlushesEachFolderOnceTheNamesItPromisesStandThere) {
  const TempFolder temp;
  const fs::path folder = temp.path() / "conf" / "deeper";
  // The C library may reach the kernel through any of these variants, so the trace takes in the
  // whole family.
  const auto lines = testing::traced("rename,renameat,renameat2,mkdir,mkdirat,fsync", [&] {
    return config::write_private_atomically(folder / "settings.json", "{}").has_value();
  });
  ASSERT_TRUE(lines.has_value()) << "strace could not follow the write";
  EXPECT_TRUE(testing::flushed_after(*lines, "rename", folder, "settings.json"));
  EXPECT_TRUE(testing::flushed_after(*lines, "mkdir", temp.path() / "conf", "deeper"));
  EXPECT_TRUE(testing::flushed_after(*lines, "mkdir", temp.path(), "conf"));
}

TEST(PrivateWrite, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  const TempFolder temp;
  const fs::path target = temp.path() / "projects.json";
  // A file cannot be renamed over a folder, so the write fails at its last step, when a temporary
  // file may already exist and has to be cleaned up.
  fs::create_directory(target);
  testing::put_file(target / "inside", "kept");
  auto written = config::write_private_atomically(target, "[]");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, os_error_message(EISDIR));
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"projects.json"});
  EXPECT_EQ(testing::file_text(target / "inside"), "kept");
}

TEST(PrivateWrite, AFileInPlaceOfTheFolderFails) {
  const TempFolder temp;
  testing::put_file(temp.path() / "plain", "x");
  auto written = config::write_private_atomically(temp.path() / "plain" / "settings.json", "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, os_error_message(ENOTDIR));
  EXPECT_EQ(testing::file_text(temp.path() / "plain"), "x");
}

TEST(Endpoint, ClearingRemovesTheFileAndIgnoresItsAbsence) {
  const TempFolder temp;
  testing::put_file(temp.path() / "mcp.json", "{}");
  testing::put_file(temp.path() / "mcp-token", "secret");
  config::clear_endpoint(temp.path());
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"mcp-token"});
  // The file is gone by now, and in the next call so is the folder; neither may throw or touch the
  // token.
  config::clear_endpoint(temp.path());
  config::clear_endpoint(temp.path() / "missing");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"mcp-token"});
}

}  // namespace
}  // namespace corvalen
