#include "corvalen/entry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "corvalen/process.hpp"
#include "corvalen/update/build.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

TEST(Entry, RoleIsTheExactFirstArgument) {
  const struct {
    std::vector<const char*> argv;
    entry::Role role;
  } cases[] = {
      {{"corvalen"}, entry::Role::application},
      {{"corvalen", "mcp"}, entry::Role::bridge},
      {{"corvalen", "mcp", "extra"}, entry::Role::bridge},
      {{"corvalen", "Mcp"}, entry::Role::application},
      {{"corvalen", "apply-update"}, entry::Role::apply_update},
      {{"corvalen", "Apply-Update"}, entry::Role::application},
      {{"corvalen", "--automation", "mcp"}, entry::Role::application},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry::role(static_cast<int>(c.argv.size()), c.argv.data()), c.role) << c.argv.back();
  }
}

process::Captured run_program(std::vector<std::string> args) {
  process::Command command;
  command.program = CORVALEN_PROGRAM;
  command.args = std::move(args);
  testing::TempFolder config;
  command.environment = {{"DISPLAY", std::nullopt},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"CORVALEN_CONFIG_DIR", config.path().string()}};
  auto ran = process::run(command);
  EXPECT_TRUE(ran.has_value());
  return ran ? std::move(*ran) : process::Captured{};
}

TEST(Entry, WithoutADisplayTheWindowFailsToStart) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"Mcp"}}) {
    const auto ran = run_program(args);
    EXPECT_EQ(ran.status.code(), 1);
    EXPECT_TRUE(ran.error.starts_with("the Corvalen window failed to start: ")) << ran.error;
  }
}

TEST(Entry, HelpVersionAndUnknownOptionsNeedNoDisplay) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output_start;
    std::string error_start;
  } cases[] = {
      {{"--help"}, 0, "Usage: corvalen [--automation]\n", ""},
      {{"-h"}, 0, "Usage: corvalen [--automation]\n", ""},
      {{"--automation", "--help", "--nope"}, 0, "Usage: corvalen", ""},
      {{"--version"}, 0, "Corvalen 0.1.0\n", ""},
      {{"--nope"}, 2, "", "corvalen: unknown option --nope\n\nUsage: corvalen [--automation]\n"},
      {{"project", "--Help"}, 2, "", "corvalen: unknown option --Help\n"},
  };
  for (const auto& c : cases) {
    const auto ran = run_program(c.args);
    EXPECT_EQ(ran.status.code(), c.status) << c.args.front();
    EXPECT_TRUE(ran.output.starts_with(c.output_start)) << ran.output;
    EXPECT_TRUE(ran.error.starts_with(c.error_start)) << ran.error;
    if (c.error_start.empty()) {
      EXPECT_EQ(ran.error, "");
    } else {
      EXPECT_EQ(ran.output, "");
    }
  }
  // The program and this test share the build settings.
  const Build running = Build::running();
  EXPECT_NE(run_program({"--version"}).output.find(running.commit.value_or("a development build")),
            std::string::npos);
  // Every role and option the program reads is in the help.
  const std::string help = run_program({"--help"}).output;
  for (const char* named :
       {"corvalen mcp", "apply-update", "--automation", "--version", "CORVALEN_CONFIG_DIR"}) {
    EXPECT_NE(help.find(named), std::string::npos) << named;
  }
}

TEST(Entry, TheBridgeAndTheApplierRoles) {
  const auto bridge = run_program({"mcp"});
  EXPECT_EQ(bridge.status.code(), 0) << bridge.error;
  EXPECT_EQ(bridge.output, "");
  // The applier does nothing and says so by its status without its four arguments.
  const auto applier = run_program({"apply-update", "too", "few"});
  EXPECT_EQ(applier.status.code(), 2);
}

TEST(Entry, ReleaseBaseIsAPlainHttpsAddress) {
  const struct {
    std::string_view setting;
    std::optional<std::string> base;
  } cases[] = {
      {"https://corvalen.example/", "https://corvalen.example"},
      {"  HTTPS://Corvalen.Example/downloads// \n", "https://corvalen.example/downloads"},
      {"", std::nullopt},
      {"http://corvalen.example", std::nullopt},
      {"https://user:secret@corvalen.example", std::nullopt},
      {"https://corvalen.example/?x=1", std::nullopt},
      {"https://corvalen.example/#top", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry::release_base(c.setting), c.base) << c.setting;
  }
}

void age(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto since_epoch = std::chrono::duration_cast<seconds>(when.time_since_epoch()).count();
  const struct timespec times[2] = {{since_epoch, 0}, {since_epoch, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Entry, SweepDeletesOnlyStaleUpdateFoldersOfThisUser) {
  testing::TempFolder temp;
  const auto now = std::chrono::system_clock::time_point(seconds(
      std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count()));
  const fs::path& t = temp.path();
  for (const char* name : {"corvalen-update-old", "corvalen-update-hour", "corvalen-update-young",
                           "corvalen-update-future", "Corvalen-update-old", "other-old"}) {
    fs::create_directories(t / name / "inner");
    std::ofstream(t / name / "inner" / "file") << "x";
  }
  std::ofstream(t / "corvalen-update-file") << "x";
  fs::create_directory(t / "target");
  std::ofstream(t / "target" / "kept") << "x";
  fs::create_directory_symlink(t / "target", t / "corvalen-update-link");
  // A link inside a stale folder is deleted as a link.
  fs::create_directory_symlink(t / "target", t / "corvalen-update-old" / "inner" / "to-target");

  age(t / "corvalen-update-old", now - seconds(7200));
  age(t / "corvalen-update-hour", now - seconds(3600));
  age(t / "corvalen-update-young", now - seconds(3599));
  age(t / "corvalen-update-future", now + seconds(600));
  age(t / "Corvalen-update-old", now - seconds(7200));
  age(t / "other-old", now - seconds(7200));
  age(t / "corvalen-update-file", now - seconds(7200));
  age(t / "corvalen-update-link", now - seconds(7200));

  entry::sweep_update_folders(t, now);

  EXPECT_FALSE(fs::exists(t / "corvalen-update-old"));
  EXPECT_FALSE(fs::exists(t / "corvalen-update-hour"));
  for (const char* kept : {"corvalen-update-young", "corvalen-update-future", "Corvalen-update-old",
                           "other-old", "corvalen-update-file", "target/kept"}) {
    EXPECT_TRUE(fs::exists(t / kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(t / "corvalen-update-link"));
}

TEST(Entry, SweepOfAMissingFolderDoesNothing) {
  testing::TempFolder temp;
  entry::sweep_update_folders(temp.path() / "missing", std::chrono::system_clock::now());
  EXPECT_TRUE(fs::exists(temp.path()));
}

}  // namespace
}  // namespace corvalen
