#include "corvalen/update/find_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/rfc3339.hpp"
#include "corvalen/update/record.hpp"
#include "loopback_http.hpp"
#include "scoped_variable.hpp"
#include "stand_in_gh.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::http_reply;
using testing::HttpReply;
using testing::LoopbackHttp;
using testing::mode_of;
using testing::put_file;
using testing::ScopedVariable;
using testing::StandInGh;
using testing::TempFolder;
using update::Verdict;

// 15 bytes long, the size that the good manifests below declare; the digest belongs to exactly
// this text.
const std::string installer_bytes = "installer bytes";
// SHA-256 of "installer bytes".
const std::string bytes_digest = "e34210a6de4f653edf588301431c3d69a633638cbf587345cc50a7fed9f38f4c";
// Messages shorten this to its first seven characters, c1c1c1c.
const std::string offered_commit = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";
const std::string running_commit = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";

TEST(UpdateVerdict, JudgesByCommitThenByBuildTime) {
  const Candidate offered{.commit = offered_commit, .built_at = "2026-03-01T10:00:00Z"};
  // The same commit means "running" whatever the times say. For different commits the candidate is
  // older only if both times are known and its own sorts first as text; equal times, or a missing
  // one on either side, give "newer".
  const struct {
    Build running;
    Candidate candidate;
    Verdict verdict;
  } cases[] = {
      {{.commit = offered_commit, .built_at = "2027-01-01T00:00:00Z"}, offered, Verdict::running},
      {{.commit = running_commit, .built_at = "2026-03-01T10:00:00Z"}, offered, Verdict::newer},
      {{.commit = running_commit, .built_at = "2026-03-02T00:00:00Z"}, offered, Verdict::older},
      {{.commit = running_commit}, offered, Verdict::newer},
      {{.commit = running_commit, .built_at = "2026-03-02T00:00:00Z"},
       {.commit = offered_commit},
       Verdict::newer},
      // A beginning of the other text sorts first.
      {{.commit = running_commit, .built_at = "2026-03-01T10:00:00Z"},
       {.commit = offered_commit, .built_at = "2026-03-01"},
       Verdict::older},
      // A development build is never the one on offer.
      {{}, {.commit = ""}, Verdict::newer},
  };
  for (const auto& [running, candidate, verdict] : cases) {
    // The names are compared rather than the enum values, so that a failure prints words.
    EXPECT_EQ(update::name(update::judge(running, candidate)), update::name(verdict))
        << json::to_string(running.to_json()) << " " << json::to_string(candidate.to_json());
  }
}

TEST(UpdateDescribe, NamesTheCandidateInsideASentence) {
  // A candidate from CI without a branch is worded like a release. Commits are cut to seven bytes
  // and shorter ones stay whole. In the last row the cut would fall within the two-byte letter, so
  // the full nine bytes are kept.
  const struct {
    Candidate candidate;
    std::string text;
  } cases[] = {
      {{.commit = "1a2b3c4d5e", .built_at = "2026-03-01T10:00:00Z"},
       "the release of 1a2b3c4, built 2026-03-01T10:00:00Z"},
      {{.commit = offered_commit}, "the release of c1c1c1c"},
      {{.source = UpdateSource::ci, .commit = offered_commit}, "the release of c1c1c1c"},
      {{.source = UpdateSource::ci, .commit = "1a2b3c4d", .branch = "feature/x"},
       "the feature/x build of 1a2b3c4"},
      {{.commit = "1a2b3c4"}, "the release of 1a2b3c4"},
      {{.commit = "abc"}, "the release of abc"},
      // Seven bytes would end inside the "é".
      {{.commit = "abcdef\xc3\xa9x"}, "the release of abcdef\xc3\xa9x"},
  };
  for (const auto& [candidate, text] : cases) {
    EXPECT_EQ(update::describe(candidate), text);
  }
  EXPECT_EQ(update::capitalised("the release of 1a2b3c4"), "The release of 1a2b3c4");
  // The first letter can grow when it is capitalised: this one character becomes two, so the
  // change cannot be made in place byte by byte.
  EXPECT_EQ(update::capitalised("\xc3\x9f build"), "SS build");
  EXPECT_EQ(update::capitalised(""), "");
}

// ---- Backups of the configuration folder ---------------------------------------------------

class ConfigurationBackup : public ::testing::Test {
 protected:
  // Three files are made private to their owner, so that a copy which lost their modes would be
  // noticed.
  void SetUp() override {
    fs::create_directories(dir_ / "reviews");
    put_file(dir_ / "mcp-token", "secret-token");
    put_file(dir_ / "mcp.json", "{}");
    put_file(dir_ / "projects.json", "[]");
    put_file(dir_ / "reviews" / "a.json", "{}");
    for (const char* name : {"mcp-token", "mcp.json", "projects.json"}) {
      ::chmod((dir_ / name).c_str(), 0600);
    }
  }

  TempFolder parent_;
  // Depends on parent_, which therefore has to be declared first. Backups land beside this folder,
  // still within the temporary one, and go away with it.
  fs::path dir_ = parent_.path() / "com.corvalen.studio";
  // 2026-03-01T10:00:00Z
  std::uint64_t now_ = 1772359200;
};

TEST_F(ConfigurationBackup, CopiesTheFolderPrivatelyBesideItNamedByTheTime) {
  auto made = backup::back_up(dir_, now_);
  ASSERT_TRUE(made.has_value()) << made.error();
  // The time is passed in, so the name can be known beforehand; it is written in UTC, whatever the
  // machine's time zone.
  EXPECT_EQ(*made, parent_.path() / "com.corvalen.studio.backup-update-20260301-100000");
  // The folder itself is closed to others, besides the modes of the files in it.
  EXPECT_EQ(mode_of(*made), 0700u);
  EXPECT_EQ(file_text(*made / "mcp-token"), "secret-token");
  EXPECT_EQ(file_text(*made / "reviews" / "a.json"), "{}");
  for (const char* name : {"mcp-token", "mcp.json", "projects.json"}) {
    EXPECT_EQ(mode_of(*made / name), 0600u) << name;
  }
  // The original must still be there: this is a copy, not a move.
  EXPECT_EQ(file_text(dir_ / "mcp-token"), "secret-token");
}

TEST_F(ConfigurationBackup, NumbersBackupsOfTheSameSecond) {
  const std::string stem =
      (parent_.path() / "com.corvalen.studio.backup-update-20260301-100000").string();
  EXPECT_EQ(backup::back_up(dir_, now_).value(), stem);
  EXPECT_EQ(backup::back_up(dir_, now_).value(), stem + "-2");
  // A dangling link takes a name too.
  fs::create_symlink(parent_.path() / "nowhere", stem + "-3");
  // The link points at nothing, so a check that follows links would call -3 free. The name is
  // taken all the same, and the next number is used.
  EXPECT_EQ(backup::back_up(dir_, now_).value(), stem + "-4");
}

TEST_F(ConfigurationBackup, KeepsTheFiveNewestByName) {
  const std::string prefix = (parent_.path() / "com.corvalen.studio.backup-update-").string();
  // Seven old backups and the new one make eight. Keeping five removes days 1 to 3 and leaves 4 to
  // 7 beside the new one. The folders are created at practically the same moment, so their age has
  // to come from their names, whose fixed-width digits sort by time.
  for (int day = 1; day <= 7; ++day) {
    fs::create_directory(prefix + "2026020" + std::to_string(day) + "-000000");
  }
  // Not this folder's backups.
  fs::create_directory(parent_.path() / "other.backup-update-20200101-000000");

  auto made = backup::back_up(dir_, now_);
  ASSERT_TRUE(made.has_value()) << made.error();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(parent_.path())) {
    left.push_back(entry.path().filename().string());
  }
  // A directory listing comes in no set order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      "com.corvalen.studio",
                      "com.corvalen.studio.backup-update-20260204-000000",
                      "com.corvalen.studio.backup-update-20260205-000000",
                      "com.corvalen.studio.backup-update-20260206-000000",
                      "com.corvalen.studio.backup-update-20260207-000000",
                      "com.corvalen.studio.backup-update-20260301-100000",
                      "other.backup-update-20200101-000000",
                  }));
}

TEST_F(ConfigurationBackup, MakesAnEmptyBackupOfAFolderThatIsNotThere) {
  // Neither folder exists, so the backup has to create "new" as well. An empty backup lets a first
  // install go on and still have a path to record.
  const fs::path missing = parent_.path() / "new" / "settings";
  auto made = backup::back_up(missing, 0);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, parent_.path() / "new" / "settings.backup-update-19700101-000000");
  EXPECT_TRUE(fs::is_empty(*made));
  EXPECT_EQ(mode_of(*made), 0700u);
}

TEST_F(ConfigurationBackup, RefusesAFolderWithNothingAroundIt) {
  // The parent of the root is the root itself, and a bare relative name has an empty parent; in
  // neither case is there a folder to put the backup beside.
  EXPECT_EQ(backup::back_up("/", now_).error(), "the settings folder has no folder around it");
  EXPECT_EQ(backup::back_up("settings", now_).error(),
            "the settings folder has no folder around it");
}

// ---- The flow over the release channel ------------------------------------------------------

std::string latest_json(const std::string& commit, std::uint64_t size) {
  // The digest is fixed while the size is a parameter, so a test can make the manifest disagree
  // with the body that is served.
  return R"({"platforms":{"windows":{"asset":"Corvalen-windows-x64-setup.exe","size":)" +
         std::to_string(size) + R"(,"sha256":")" + bytes_digest + R"(","commit":")" + commit +
         R"(","builtAt":"2026-03-01T10:00:00Z"}}})";
}

// Answers the release server's requests. The first part of the path picks the behaviour, so a test
// chooses a fault through its base address and needs no state in the server. Folders without a
// case of their own, such as /ok, get a good manifest and a good installer.
HttpReply route(const std::string& target) {
  const std::string manifest = "/releases/latest.json";
  const std::string installer = "/releases/Corvalen-windows-x64-setup.exe";
  if (target.ends_with(manifest)) {
    // What stands before the manifest's name, for example "/plus-one".
    const std::string folder = target.substr(0, target.size() - manifest.size());
    if (folder == "/running") {
      return http_reply(200, "", latest_json(running_commit, 15));
    }
    // The installer that these answer is longer than the manifest says.
    if (folder == "/plus-one" || folder == "/plus-two") {
      // The body is 15 bytes in both cases, so the manifest claims 14 for /plus-one and 13 for
      // /plus-two.
      return http_reply(200, "", latest_json(offered_commit, 15 - (folder == "/plus-one" ? 1 : 2)));
    }
    return http_reply(200, "", latest_json(offered_commit, 15));
  }
  // The two special folders must be tried before the general match below, which would accept them
  // as well.
  if (target == "/gone" + installer) {
    return http_reply(404, "", "not here");
  }
  if (target == "/empty" + installer) {
    return http_reply(200, "", "");
  }
  if (target.ends_with(installer)) {
    return http_reply(200, "", installer_bytes);
  }
  return http_reply(404, "", "");
}

// Holds a fake installed application: its settings, its program, the build it claims to be, and
// counters for what the flow does to it. The context's callbacks write into this object, so a test
// that installs waits for the exit before it ends; a late callback would otherwise reach a
// destroyed fixture.
class UpdateFlow : public ::testing::Test {
 protected:
  // Done in the constructor and not in SetUp, so that the derived fixture can have its own SetUp
  // without calling this one.
  UpdateFlow() {
    fs::create_directories(settings_);
    put_file(settings_ / "mcp-token", "secret-token");
    // The script writes its arguments, one to a line, into a file beside itself. The flow starts a
    // copy in the work folder, so that is where the file appears.
    put_file(program_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started-with\"\n");
    ::chmod(program_.c_str(), 0755);
  }

  // The folder is the part of the path by which the server chooses its behaviour.
  [[nodiscard]] update::Context context(const std::string& folder) {
    update::Context context{
        .release_base = server_.url(folder),
        .settings_dir = settings_,
        .exit = [this] { ++exits_; },
    };
    context.program = [this]() -> std::expected<fs::path, std::string> { return program_; };
    context.start_updater =
        [this](const process::Command& command) -> std::expected<void, std::string> {
      const std::lock_guard lock(mutex_);
      // Recorded before the failure is looked at, so a start that is refused still counts as
      // tried.
      started_.push_back(command);
      if (start_failure_) {
        return std::unexpected(*start_failure_);
      }
      return {};
    };
    // Long enough to see, right after the flow returns, that the application has not ended yet,
    // and short enough to wait for.
    context.exit_delay = std::chrono::milliseconds(300);
    return context;
  }

  // The result is true when an install was started and false when there was nothing to do. One
  // report object serves repeated calls within a test, so an assertion that a key is absent
  // belongs after the first call.
  std::expected<bool, std::string> run(const UpdateRequest& request, const std::string& folder) {
    return update::find_and_install(request, UpdateSource::release, running_, context(folder),
                                    report_, work_.path());
  }

  // A missing key and a value of another type both read as empty text, so a wrong type shows up as
  // a failed comparison and not as a crash.
  [[nodiscard]] std::string text(std::string_view key) const {
    const json::Value* value = report_.find(key);
    return value != nullptr && value->if_string() != nullptr ? *value->if_string() : "";
  }

  // Waits a few seconds at most for the exit callback.
  bool exited() const {
    // 200 rounds of 25 milliseconds make five seconds at most, well over the delay of 300.
    for (int i = 0; i < 200 && exits_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // A second exit noticed by now counts as a failure too.
    return exits_ == 1;
  }

  LoopbackHttp server_{route};
  TempFolder places_;
  TempFolder work_;
  fs::path settings_ = places_.path() / "com.corvalen.studio";
  fs::path program_ = places_.path() / "corvalen";
  // Built before the release on offer, so the verdict is "newer" unless a test changes this.
  Build running_{
      .commit = running_commit, .branch = "release", .run = 9, .built_at = "2026-02-01T00:00:00Z"};
  json::Object report_;
  // Atomic because the flow may end the application from another thread while the test is polling.
  std::atomic<int> exits_{0};
  std::mutex mutex_;
  std::vector<process::Command> started_;
  std::optional<std::string> start_failure_;
};

TEST_F(UpdateFlow, AChecksReportSaysWhatIsOnOffer) {
  // With both flags set, checking wins: force must not turn a question into an install.
  auto checked = run({.check_only = true, .force = true}, "/ok");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_FALSE(*checked);
  EXPECT_EQ(text("action"), "checked");
  EXPECT_EQ(text("verdict"), "newer");
  EXPECT_EQ(text("message"),
            "The release of c1c1c1c, built 2026-03-01T10:00:00Z is newer than the one running; "
            "call update_app without check_only to install it.");
  // The URL of a release candidate is that of its manifest, not of the installer. The manifest
  // gives no run or version, so both stay null.
  EXPECT_EQ(*report_.find("available"),
            (Candidate{.commit = offered_commit,
                       .branch = "release",
                       .url = server_.url("/ok") + "/releases/latest.json",
                       .built_at = "2026-03-01T10:00:00Z"}
                 .to_json()));
  // Notes that do not apply are left out of the report instead of being set to null.
  EXPECT_EQ(report_.find("inProgress"), nullptr);
  EXPECT_EQ(report_.find("newerOnBranch"), nullptr);
  EXPECT_EQ(report_.find("backup"), nullptr);
  // Nothing was downloaded or written.
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_TRUE(fs::is_empty(work_.path()));
  EXPECT_FALSE(fs::exists(settings_ / "update.json"));
}

TEST_F(UpdateFlow, InstallsNothingThatIsRunningOrOlderUnlessForced) {
  auto same = run({}, "/running");
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_FALSE(*same);
  EXPECT_EQ(text("action"), "none");
  EXPECT_EQ(text("verdict"), "running");
  EXPECT_EQ(text("message"),
            "The release of a0a0a0a, built 2026-03-01T10:00:00Z is the one running; nothing to "
            "install.");

  // Moves the running build past the one on offer; the commits differ, so time now decides.
  running_.built_at = "2026-04-01T00:00:00Z";
  auto older = run({}, "/ok");
  ASSERT_TRUE(older.has_value()) << older.error();
  EXPECT_EQ(text("verdict"), "older");
  EXPECT_EQ(text("message"),
            "The release of c1c1c1c, built 2026-03-01T10:00:00Z is older than the one running "
            "(2026-04-01T00:00:00Z); pass force to install it anyway.");
  // Checked before the forced install, which does start the updater.
  EXPECT_TRUE(started_.empty());

  // Even the build that is already running is installed again when forced.
  auto forced = run({.force = true}, "/running");
  ASSERT_TRUE(forced.has_value()) << forced.error();
  EXPECT_TRUE(*forced);
  EXPECT_EQ(text("action"), "installing");
  EXPECT_TRUE(exited());
}

TEST_F(UpdateFlow, InstallsANewerReleaseThroughTheUpdaterAndEndsTheAppAfterAnswering) {
  auto installed = run({}, "/ok");
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(*installed);
  // The agent hears first; the application ends after the delay.
  EXPECT_EQ(exits_, 0);

  const fs::path installer = work_.path() / "Corvalen-windows-x64-setup.exe";
  const fs::path updater = work_.path() / "corvalen-update.exe";
  const fs::path record_path = settings_ / "update.json";
  EXPECT_EQ(file_text(installer), installer_bytes);
  // The updater is the program itself, copied byte for byte into the work folder, so that it can
  // go on from there while the installer replaces the original.
  EXPECT_EQ(file_text(updater), file_text(program_));
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].program, updater);
  // The order is fixed: command, process to wait for, installer, program to reopen, record. The
  // process is this test, since the flow takes its own process for the application.
  EXPECT_EQ(started_[0].args, (std::vector<std::string>{"apply-update", std::to_string(::getpid()),
                                                        installer.string(), program_.string(),
                                                        record_path.string()}));
  EXPECT_EQ(started_[0].input, process::Input::Inherit);
  EXPECT_EQ(started_[0].output, process::Output::Inherit);
  EXPECT_EQ(started_[0].error, process::Output::Inherit);

  const std::optional<Record> record = Record::read(record_path);
  ASSERT_TRUE(record.has_value());
  // The record is written before the outcome is known, so it stays at "installing" until the next
  // start settles it.
  EXPECT_EQ(record->status, record::Status::installing);
  EXPECT_EQ(record->from, running_);
  EXPECT_EQ(record->to.commit, offered_commit);
  // Following the path from the record shows that the backup was really made, not merely named.
  EXPECT_EQ(file_text(fs::path(record->backup) / "mcp-token"), "secret-token");
  EXPECT_EQ(text("backup"), record->backup);
  EXPECT_EQ(text("action"), "installing");
  EXPECT_EQ(text("message"),
            "Installing the release of c1c1c1c, built 2026-03-01T10:00:00Z. The app closes in a "
            "moment, installs it and opens again within a minute; its settings were backed up "
            "to " +
                record->backup +
                ". Your connection to the app drops meanwhile: reconnect to the corvalen server, "
                "then call update_app with check_only to confirm (lastUpdate).");
  EXPECT_TRUE(exited());
}

TEST_F(UpdateFlow, TheUpdaterReallyStartsWithItsCommandLine) {
  update::Context real = context("/ok");
  // Swaps the recording callback for the real start; exit and delay remain those of the fixture.
  real.start_updater = update::start_detached;
  auto installed =
      update::find_and_install({}, UpdateSource::release, running_, real, report_, work_.path());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const fs::path said = work_.path() / "started-with";
  // The updater runs detached, so there is nothing to wait on but the file it writes; empty text
  // means it has not been written yet.
  for (int i = 0; i < 200 && file_text(said).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(file_text(said), "apply-update\n" + std::to_string(::getpid()) + "\n" +
                                 (work_.path() / "Corvalen-windows-x64-setup.exe").string() + "\n" +
                                 program_.string() + "\n" + (settings_ / "update.json").string() +
                                 "\n");
  EXPECT_TRUE(exited());
}

TEST_F(UpdateFlow, AnUpdaterThatCannotStartLeavesAFailedRecord) {
  start_failure_ = "No such file or directory (os error 2)";
  auto refused = run({}, "/ok");
  ASSERT_FALSE(refused.has_value());
  // The caller and the record get different wordings of the same cause: one speaks to the user
  // now, the other explains the failure to a later check.
  EXPECT_EQ(refused.error(), "cannot start the updater: No such file or directory (os error 2)");
  const std::optional<Record> record = Record::read(settings_ / "update.json");
  ASSERT_TRUE(record.has_value());
  // The record must not stay at "installing", or the next start would take the update for one that
  // had been under way.
  EXPECT_EQ(record->status, record::Status::failed);
  EXPECT_EQ(record->error, "the updater did not start: No such file or directory (os error 2)");
  EXPECT_TRUE(record->finished_at.has_value());
  // 400 milliseconds is past the exit delay of 300, so a count of zero means that no exit was
  // arranged and not that it was still to come.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(exits_, 0);
}

TEST_F(UpdateFlow, ADevelopmentBuildDownloadsNothing) {
  // Without a commit there is no installed build to replace. The manifest is still read and the
  // verdict reported; the refusal comes before the installer is fetched.
  running_ = Build{};
  auto refused = run({}, "/ok");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "This is a development build, not an installed one, so it cannot update itself. "
            "Install the app first.");
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_TRUE(fs::is_empty(work_.path()));
  EXPECT_EQ(text("verdict"), "newer");
}

TEST_F(UpdateFlow, RefusesADownloadThatIsNotTheInstaller) {
  const auto installer_url = [&](const std::string& folder) {
    return server_.url(folder) + "/releases/Corvalen-windows-x64-setup.exe";
  };
  // The download may run to one byte more than the declared size. For /plus-two the manifest says
  // 13, so the limit is 14 and the 15-byte body is cut off. For /empty the reply is a success with
  // no body, so the length check has to catch it.
  const struct {
    std::string folder;
    std::string message;
  } refused[] = {
      {"/gone", installer_url("/gone") + " answered 404 Not Found"},
      // One byte more than the size is read whole, then refused by its length.
      {"/plus-one", "the downloaded installer is 15 bytes, but its build made one of 14 bytes"},
      {"/plus-two", "the download of " + installer_url("/plus-two") +
                        " broke off: the response body is larger than request limit: 14"},
      {"/empty", "the downloaded installer is 0 bytes, but its build made one of 15 bytes"},
  };
  for (const auto& [folder, message] : refused) {
    auto result = run({}, folder);
    ASSERT_FALSE(result.has_value()) << folder;
    EXPECT_EQ(result.error(), message);
  }
  EXPECT_TRUE(started_.empty());
  // The record is still missing after the last row, so a refused download stops the flow before it
  // announces an install.
  EXPECT_FALSE(fs::exists(settings_ / "update.json"));
}

// ---- The flow over the CI channel -----------------------------------------------------------

class CiUpdateFlow : public UpdateFlow {
 protected:
  // Lays out an artifact that passes the checks. Its manifest has no commit or build time, so the
  // candidate takes both from the run.
  void SetUp() override {
    fs::create_directories(stand_in_.artifact() / "platforms");
    fs::create_directories(stand_in_.artifact() / "download");
    put_file(stand_in_.artifact() / "download" / "Corvalen-windows-x64-setup.exe", installer_bytes);
    put_file(
        stand_in_.artifact() / "platforms" / "windows.json",
        R"({"asset":"Corvalen-windows-x64-setup.exe","size":15,"sha256":")" + bytes_digest + "\"}");
  }

  static std::string hours_ago(std::uint64_t hours) {
    return rfc3339::format(rfc3339::now() - hours * 3600);
  }

  // The conclusion is "success" even for a run in progress, so the status alone has to keep such a
  // run from being chosen.
  static std::string run_json(std::uint64_t id, const std::string& status,
                              const std::string& created) {
    return R"({"databaseId":)" + std::to_string(id) + R"(,"headSha":")" + offered_commit +
           R"(","headBranch":"master","status":")" + status +
           R"(","conclusion":"success","createdAt":")" + created + R"(","url":"https://runs/)" +
           std::to_string(id) + "\"}";
  }

  // The release folder is passed as well, though this channel should not need it; one test checks
  // that the server got no request.
  std::expected<bool, std::string> run_ci(const UpdateRequest& request) {
    return update::find_and_install(request, UpdateSource::ci, running_, context("/ok"), report_,
                                    work_.path());
  }

  StandInGh stand_in_;
  ScopedVariable gh_{"CORVALEN_GH", stand_in_.program().string()};
};

TEST_F(CiUpdateFlow, ANewerRunInProgressIsTheOnlyNote) {
  const std::string started = hours_ago(1);
  const std::string built = hours_ago(3);
  // Run 2 is newer but unfinished, so run 1 is the one on offer.
  stand_in_.answer("list", "[" + run_json(2, "in_progress", started) + "," +
                               run_json(1, "completed", built) + "]");
  // Three app files have changed, which would earn a note by itself; the message leaves it out
  // because the newer build is mentioned instead.
  stand_in_.answer("compare", R"({"ahead":5,"files":["websites/corvalen/a","websites/corvalen/b",)"
                              R"("websites/corvalen/c"]})");
  auto checked = run_ci({.check_only = true});
  ASSERT_TRUE(checked.has_value()) << checked.error();
  const json::Object& progress = *report_.find("inProgress")->if_object();
  EXPECT_EQ(*progress.find("run"), json::Value(2));
  EXPECT_EQ(*progress.find("url"), json::Value("https://runs/2"));
  EXPECT_EQ(*progress.find("commit"), json::Value(offered_commit));
  EXPECT_EQ(*progress.find("startedAt"), json::Value(started));
  // The report still carries the comparison that the message passes over.
  EXPECT_EQ(*report_.find("newerOnBranch")->if_object()->find("appFileCount"), json::Value(3));
  EXPECT_EQ(text("message"),
            "The master build of c1c1c1c, built " + built +
                " is newer than the one running; call update_app without check_only to install "
                "it. A newer build started at " +
                started + " is still running: https://runs/2.");
}

TEST_F(CiUpdateFlow, ChangedAppFilesAreNotedAndInstallingUsesTheVerifiedArtifact) {
  stand_in_.answer("list", "[" + run_json(1, "completed", hours_ago(3)) + "]");
  stand_in_.answer("compare", R"({"ahead":5,"files":["websites/corvalen/a","README.md"]})");
  auto installed = run_ci({});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(*installed);
  // One of the two changed files belongs to the app, so the note counts 1.
  EXPECT_TRUE(text("message").ends_with(
      " master has 1 changed app files since this build; pass build: true to build them."));
  ASSERT_EQ(started_.size(), 1u);
  // The installer is started from where the artifact was unpacked, with no second copy or
  // download.
  EXPECT_EQ(started_[0].args[2],
            (work_.path() / "download" / "Corvalen-windows-x64-setup.exe").string());
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_TRUE(exited());
}

TEST_F(CiUpdateFlow, NoChangedAppFilesNoNoteButTheComparisonIsReported) {
  stand_in_.answer("list", "[" + run_json(1, "completed", hours_ago(3)) + "]");
  // The branch has moved on by one commit, but no app file is in it, so a new build would bring
  // nothing.
  stand_in_.answer("compare", R"({"ahead":1,"files":["README.md"]})");
  auto checked = run_ci({.check_only = true});
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_TRUE(text("message").ends_with("call update_app without check_only to install it."));
  EXPECT_EQ(*report_.find("newerOnBranch")->if_object()->find("appFileCount"), json::Value(0));
}

// The whole chain with real processes: the flow copies a stand-in of this program as the
// updater and starts it; the stand-in hands "apply-update" to the real applier, which waits,
// runs a stand-in installer, notes its exit in the record and relaunches the stand-in, and the
// next start settles the record. Only the installer and the program are stand-ins: the real
// installer is a Windows program.
TEST_F(CiUpdateFlow, AnInstallRunsThroughTheApplierToTheNextStart) {
  // Writes its arguments into a file beside itself, which later shows how the applier called it.
  // The script is 55 bytes long; the size and digest in the manifest below belong to this exact
  // text and have to change with it.
  const std::string installer_script =
      "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/installed-with\"\n";
  const fs::path installer = stand_in_.artifact() / "download" / "Corvalen-windows-x64-setup.exe";
  put_file(installer, installer_script);
  ::chmod(installer.c_str(), 0755);
  put_file(stand_in_.artifact() / "platforms" / "windows.json",
           R"({"asset":"Corvalen-windows-x64-setup.exe","size":55,"sha256":)"
           R"("e3d7caf545dcfaf82081cb98fb149c8207069ab6a5c921bd741e6d3633491fd1"})");
  const fs::path relaunched = places_.path() / "relaunched";
  // One script plays two parts. Started with "apply-update", it drops that word and becomes the
  // real applier with the remaining arguments, keeping the same process. Started in any other way,
  // it writes down how many arguments it was given, which marks the relaunch. The paths stand in
  // single quotes, so they must not contain one.
  put_file(program_, "#!/bin/sh\nif [ \"$1\" = apply-update ]; then shift; exec '" +
                         std::string(CORVALEN_APPLIER_RUNNER) + "' \"$@\"; fi\necho \"$#\" > '" +
                         relaunched.string() + "'\n");
  stand_in_.answer("list", "[" + run_json(1, "completed", hours_ago(3)) + "]");

  update::Context real = context("/ok");
  real.start_updater = update::start_detached;
  auto installed =
      update::find_and_install({}, UpdateSource::ci, running_, real, report_, work_.path());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(exited());
  // The applier waits four seconds for the application to end before it installs.
  for (int i = 0; i < 600 && file_text(relaunched).empty(); ++i) {
    // 600 rounds of 25 milliseconds allow fifteen seconds, enough for the applier's wait, the
    // installer and the relaunch.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(file_text(relaunched), "0\n") << "the app starts again without arguments";
  // The installer gets these two switches in this order; echo joins them with a space.
  EXPECT_EQ(file_text(work_.path() / "download" / "installed-with"), "/S /UPDATE\n");

  const fs::path record_path = settings_ / "update.json";
  std::optional<Record> record = Record::read(record_path);
  ASSERT_TRUE(record.has_value());
  // An exit code of 0 is noted but does not settle the matter: the applier cannot tell which build
  // will really start.
  EXPECT_EQ(record->status, record::Status::installing);
  EXPECT_EQ(record->installer_exit, 0);
  EXPECT_TRUE(record->finished_at.has_value());

  // Stands for the next start. The running commit matches the record's target, and that is what
  // turns "installing" into "installed".
  update::settle(settings_, Build{.commit = offered_commit});
  record = Record::read(record_path);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, record::Status::installed);
  EXPECT_EQ(record->error, std::nullopt);
}

}  // namespace
}  // namespace corvalen
