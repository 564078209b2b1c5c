/*
 * Tests update_app for everything short of an install: choosing the channel, starting a CI build,
 * checking for a newer build, and refusing. The fixture puts a loopback server in place of the
 * release site and a script in place of the GitHub client, and points environment variables at
 * both the script and a private temporary folder. A call goes through the Updater to these and
 * comes back as a JSON report or an error string. The tests then look at the report, the client's
 * recorded calls, the server's request count and the folders left behind. The last test takes the
 * same route through McpHost and AppHost.
 */
#include "corvalen/update/update_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/mcp_host.hpp"
#include "corvalen/update/record.hpp"
#include "loopback_http.hpp"
#include "recording_shell.hpp"
#include "scoped_variable.hpp"
#include "stand_in_gh.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::http_reply;
using testing::HttpReply;
using testing::LoopbackHttp;
using testing::mode_of;
using testing::put_file;
using testing::RecordingShell;
using testing::ScopedVariable;
using testing::StandInGh;
using testing::TempFolder;
using Arguments = std::vector<std::string>;

// Differs from the commit in running_, and the check against it is expected to answer `newer`.
const std::string offered_commit = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";

// Offers a build for windows alone. A check on it still succeeds where these tests run, although
// installing is refused there.
std::string latest_json() {
  return R"({"platforms":{"windows":{"asset":"Corvalen-windows-x64-setup.exe","size":15,)"
         R"("sha256":")" +
         std::string(64, 'a') + R"(","commit":")" + offered_commit + R"("}}})";
}

// A source named in the request wins over the branch. Without one, only the exact text `release`
// selects the release channel; `Release` and a missing branch both fall to ci. The refusal of
// release builds further down ignores case, so the two comparisons differ.
TEST(UpdateChannel, IsTheRequestsSourceElseReleaseOnlyForTheReleaseBranch) {
  const struct {
    UpdateRequest request;
    Build running;
    UpdateSource channel;
  } cases[] = {
      {{}, {.branch = "release"}, UpdateSource::release},
      {{}, {.branch = "Release"}, UpdateSource::ci},
      {{}, {}, UpdateSource::ci},
      {{.source = UpdateSource::ci}, {.branch = "release"}, UpdateSource::ci},
      {{.source = UpdateSource::release}, {.branch = "master"}, UpdateSource::release},
  };
  for (const auto& [request, running, channel] : cases) {
    EXPECT_EQ(update::channel_for(request, running), channel) << running.branch.value_or("none");
  }
}

class UpdateApp : public ::testing::Test {
 protected:
  // The base ends in /site, so the manifest is asked for at /site/releases/latest.json, the one
  // path answer serves. No exit is set, as these tests never get as far as an install.
  [[nodiscard]] update::Context context() const {
    return update::Context{.release_base = server_.url("/site"), .settings_dir = settings_.path()};
  }

  // Uses the same Updater for each call in a test, so an update under way is seen by the next
  // call.
  std::expected<json::Value, std::string> call(const UpdateRequest& request) {
    return updater_.update_app(request, running_, context());
  }

  // The update folders in the temporary folder.
  [[nodiscard]] std::vector<fs::path> update_folders() const {
    // Counts whatever lies in the folder as an update folder. The iteration order is unspecified,
    // so callers rely only on how many there are.
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temporary_.path())) {
      out.push_back(entry.path());
    }
    return out;
  }

  // Gives an empty string when the key is absent or holds something else, which then fails the
  // caller's comparison. The report itself must be an object.
  static std::string text(const json::Value& report, std::string_view key) {
    const json::Value* value = report.if_object()->find(key);
    return value != nullptr && value->if_string() != nullptr ? *value->if_string() : "";
  }

  // Holds each reply back while hold_ is set, which keeps a check in the middle of its request.
  // The flag is atomic because the test changes it while the handler is polling; a test that sets
  // it must clear it, or the request is never answered.
  HttpReply answer(const std::string& target) {
    while (hold_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (target == "/site/releases/latest.json") {
      return http_reply(200, "", latest_json());
    }
    return http_reply(404, "", "");
  }

  // The order of these members matters. The folders exist before the variables that name them, and
  // hold_ before the server whose handler reads it; destruction runs in reverse, so the server is
  // gone before hold_ is.
  TempFolder temporary_;
  TempFolder settings_;
  StandInGh stand_in_;
  // Set after the test's own folders are made: only the update's folders go there.
  ScopedVariable temporary_variable_{"TMPDIR", temporary_.path().string()};
  ScopedVariable gh_{"CORVALEN_GH", stand_in_.program().string()};
  std::atomic<bool> hold_{false};
  LoopbackHttp server_{[this](const std::string& target) { return answer(target); }};
  // On master the default channel is ci, so the checks against the loopback server have to name
  // the release source.
  Build running_{.commit = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0", .branch = "master"};
  update::Updater updater_;
};

TEST_F(UpdateApp, StartsACiBuildOfTheTrimmedBranch) {
  auto report = call({.branch = " feature/x ", .build = true});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(json::to_string(*report),
            R"({"action":"building","lastUpdate":null,"message":"Started a build of feature/x on )"
            R"(GitHub (about 20 minutes): https://github.com/Harlowe/Tinmarsh/actions/workflows/)"
            R"(corvalen-app-release.yaml. Call update_app again once it has finished to install )"
            R"(it.","running":{"branch":"master","builtAt":null,)"
            R"("commit":"a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0","run":null},"source":"ci"})");
  // Also when check_only is set, and without a branch: master.
  ASSERT_TRUE(call({.check_only = true, .build = true}).has_value());
  // Exactly two calls: check_only does not hold a build back, and nothing else is asked of the
  // client first.
  EXPECT_EQ(stand_in_.calls(), (std::vector<Arguments>{
                                   {"workflow", "run", "corvalen-app-release.yaml", "-R",
                                    "Harlowe/Tinmarsh", "--ref", "feature/x"},
                                   {"workflow", "run", "corvalen-app-release.yaml", "-R",
                                    "Harlowe/Tinmarsh", "--ref", "master"},
                               }));
  EXPECT_TRUE(update_folders().empty());
}

TEST_F(UpdateApp, RefusesBuildsOfReleaseOrOfNoBranchAndPassesTheClientsFailureOn) {
  const std::string site(update::site_host());
  // The branch is trimmed and compared without regard to case, so this odd spelling is still
  // refused.
  EXPECT_EQ(call({.branch = " Release ", .build = true}).error(),
            "a build of release publishes it and redeploys " + site +
                ", so update_app never starts one; it builds trial builds of other branches only");
  EXPECT_EQ(call({.branch = "x..y", .build = true}).error(), "\"x..y\" is not a branch name");
  // Must stay ahead of the next call, which does reach the client; it shows that neither refusal
  // started it.
  EXPECT_TRUE(stand_in_.calls().empty());
  // Status 1 makes the client's error text the reason given, without its trailing newline.
  stand_in_.answer("build", "", 1, "could not find workflow\n");
  EXPECT_EQ(call({.build = true}).error(), "the GitHub CLI said: could not find workflow");
}

// Even force does not get past the platform check, which comes before any folder is made or the
// server is asked.
TEST_F(UpdateApp, RefusesToInstallOnThisPlatformWithoutTouchingAnything) {
  for (const UpdateRequest& request : {UpdateRequest{}, UpdateRequest{.force = true}}) {
    EXPECT_EQ(call(request).error(),
              "Updating from the app works on Windows only for now. Download the newest build "
              "from " +
                  std::string(update::site_host()) + " instead.");
  }
  EXPECT_TRUE(update_folders().empty());
  EXPECT_FALSE(updater_.updating());
  EXPECT_EQ(server_.requests(), 0);
}

// Uses build requests because they report lastUpdate without needing an install or the server. A
// record that does not parse is reported as null and does not fail the call.
TEST_F(UpdateApp, ReportsTheLastUpdateWhenItsRecordReads) {
  const Record record = Record::installing(running_, Candidate{.commit = offered_commit}, "/b");
  ASSERT_TRUE(record.write(settings_.path() / "update.json").has_value());
  auto with_record = call({.build = true});
  ASSERT_TRUE(with_record.has_value()) << with_record.error();
  EXPECT_EQ(*with_record->if_object()->find("lastUpdate"), record.to_json());

  put_file(settings_.path() / "update.json", "{");
  auto unreadable = call({.build = true});
  ASSERT_TRUE(unreadable.has_value()) << unreadable.error();
  EXPECT_TRUE(unreadable->if_object()->find("lastUpdate")->is_null());
}

TEST_F(UpdateApp, ChecksInAFolderOfItsOwnAndRemovesIt) {
  auto report = call({.source = UpdateSource::release, .check_only = true});
  ASSERT_TRUE(report.has_value()) << report.error();
  std::vector<std::string> keys;
  for (const json::Member& member : *report->if_object()) {
    keys.push_back(member.key);
  }
  // The keys come out in alphabetical order. Compared with the report of a started build, a check
  // adds available and verdict.
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "available", "lastUpdate", "message",
                                            "running", "source", "verdict"}));
  EXPECT_EQ(text(*report, "action"), "checked");
  EXPECT_EQ(text(*report, "source"), "release");
  EXPECT_EQ(text(*report, "verdict"), "newer");
  EXPECT_TRUE(update_folders().empty());
  EXPECT_FALSE(updater_.updating());

  // A failed check frees the way for the next one too.
  auto failed = updater_.update_app({.source = UpdateSource::release, .check_only = true}, running_,
                                    update::Context{.settings_dir = settings_.path()});
  // This context has no release_base, so naming the release source is refused.
  EXPECT_EQ(failed.error(),
            "this build has no release channel to update from (it is a development build); use "
            "source ci");
  EXPECT_TRUE(update_folders().empty());
  EXPECT_FALSE(updater_.updating());
}

TEST_F(UpdateApp, OneCheckAtATime) {
  // Set before the thread starts, so that the first check cannot finish before the second call is
  // made.
  hold_ = true;
  std::expected<json::Value, std::string> first = std::unexpected(std::string("not run"));
  std::thread running([&] { first = call({.source = UpdateSource::release, .check_only = true}); });
  // A counted request means the first check is under way, has made its folder and is waiting for
  // its reply.
  while (server_.requests() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The first check's folder: new, private, named by a version-4 UUID.
  const std::vector<fs::path> folders = update_folders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string name = folders[0].filename().string();
  EXPECT_TRUE(name.starts_with("corvalen-update-")) << name;
  // The prefix has 16 characters and the UUID 32 hex digits without hyphens. Its thirteenth digit,
  // at index 16 + 12, holds the version.
  EXPECT_EQ(name.size(), 16u + 32u);
  EXPECT_EQ(name[16 + 12], '4');
  EXPECT_EQ(mode_of(folders[0]), 0700u);

  // This call would use the ci channel while the first uses release, so one guard covers both.
  EXPECT_EQ(call({.check_only = true}).error(), "an update is already under way");
  // The refused call must not clear the mark that belongs to the first one.
  EXPECT_TRUE(updater_.updating());
  hold_ = false;
  // The thread writes `first`, so it may be read only after the join.
  running.join();
  ASSERT_TRUE(first.has_value()) << first.error();
  auto next = call({.source = UpdateSource::release, .check_only = true});
  EXPECT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(update_folders().empty());
}

TEST(UpdateAppInTheApplication, McpHostCarriesRequestsOutOverTheApplicationState) {
  TempFolder settings;
  TempFolder temporary;
  // Set after the test's own folders are made: only the update's folders go there.
  ScopedVariable temporary_variable("TMPDIR", temporary.path().string());
  LoopbackHttp server([](const std::string& target) {
    return target == "/releases/latest.json" ? http_reply(200, "", latest_json())
                                             : http_reply(404, "", "");
  });
  // Shared with the application, so the test can still count the quits it receives.
  auto shell = std::make_shared<RecordingShell>();
  auto app = std::make_shared<AppHost>(
      AppHost::Setup{.dir = settings.path(), .shell = shell, .release_base = server.url("")});
  McpHost host(app, update::app_updater(app));

  EXPECT_TRUE(host.update_app({}).error().starts_with("Updating from the app works on Windows"));
  auto report = host.update_app({.source = UpdateSource::release, .check_only = true});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report->if_object()->find("running"), Build::running().to_json());
  // Here the base is the bare server address, so the manifest sits directly under /releases.
  EXPECT_EQ(*report->if_object()->find("available")->if_object()->find("url"),
            json::Value(server.url("/releases/latest.json")));

  // The exit that an install would take ends the application through the window shell.
  update::context_of(*app).exit();
  // Exactly one quit: neither the refused install nor the check before it asked the application to
  // end.
  EXPECT_EQ(shell->quit_count(), 1);
}

}  // namespace
}  // namespace corvalen
