/*
 * Runs the update applier as a real child process and checks what it leaves behind. Each test
 * builds a Stage, a temporary folder with shell scripts for the installer and the app, and passes
 * the applier a process id and the paths of installer, app and update record. The applier waits if
 * the id is a usable number, runs the installer, notes the outcome in the record and starts the
 * app. The scripts leave files that show whether and how they ran. Some tests then call
 * update::settle, as the next start would, to turn the noted outcome into a final status.
 */
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/process.hpp"
#include "corvalen/rfc3339.hpp"
#include "corvalen/update/record.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using testing::file_text;
using testing::put_file;
using testing::TempFolder;

// Both the record's candidate and the build given to settle carry this commit, so settling sees
// the offered build running.
const std::string commit(40, 'c');

// A folder with a stand-in installer (notes its arguments, says something on standard output,
// then runs `ending`), a stand-in app (notes its argument count) and the update record.
class Stage {
 public:
  // `ending` is shell text that decides how the installer stops, such as `exit 3`. The arguments
  // are written down before it runs, so even an installer that kills itself leaves them.
  explicit Stage(const std::string& ending = "exit 0") {
    script(installer(), "printf '%s\\n' \"$@\" > '" + (folder_.path() / "installer-args").string() +
                            "'\necho installer ran\n" + ending);
    // Written whole and then moved, so that a test never reads half of it.
    const auto ran = (folder_.path() / "app-ran").string();
    // The rename within one folder makes app-ran appear in one step; app_args only looks for that
    // final name.
    script(app(), "echo $# > '" + ran + ".part' && mv '" + ran + ".part' '" + ran + "'");
  }

  [[nodiscard]] fs::path installer() const { return folder_.path() / "installer.sh"; }
  [[nodiscard]] fs::path app() const { return folder_.path() / "app.sh"; }
  [[nodiscard]] fs::path record() const { return folder_.path() / "update.json"; }
  [[nodiscard]] const fs::path& folder() const { return folder_.path(); }

  // The installer's arguments, one a line; none when it did not run.
  [[nodiscard]] std::optional<std::string> installer_args() const {
    // A missing file means the installer never ran. A run without arguments would still write an
    // empty line, so the two cases stay apart.
    if (!fs::exists(folder_.path() / "installer-args")) {
      return std::nullopt;
    }
    return file_text(folder_.path() / "installer-args");
  }

  // The relaunched app's argument count, waiting a while for the app, which nobody waits for.
  [[nodiscard]] std::optional<std::string> app_args(std::chrono::seconds patience) const {
    // Polls every 10 ms until the file appears or the patience runs out. Proving that the app did
    // not start costs the whole patience, so that test passes a single second.
    const auto until = steady_clock::now() + patience;
    const fs::path ran = folder_.path() / "app-ran";
    while (!fs::exists(ran)) {
      if (steady_clock::now() > until) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return file_text(ran);
  }

  // A record of an install under way, with an error and an exit code the applier must replace.
  void write_installing_record() const {
    Record record = Record::installing({}, {.commit = commit}, folder_.path() / "backup");
    // These two values show what the applier touches: a finished install clears the error and
    // replaces 99, while an installer that never starts leaves 99 in place.
    record.error = "earlier";
    record.installer_exit = 99;
    // The qualified call is needed because the local `record` hides the method. A failed assertion
    // leaves only this method, not the calling test.
    ASSERT_TRUE(record.write(this->record()).has_value());
  }

 private:
  static void script(const fs::path& path, const std::string& body) {
    put_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }

  TempFolder folder_;
};

// The runner's path is a macro supplied by the build.
process::Command applier(std::vector<std::string> args) {
  process::Command command;
  command.program = CORVALEN_APPLIER_RUNNER;
  command.args = std::move(args);
  return command;
}

struct Applied {
  process::Captured captured;
  steady_clock::duration took{};
};

// Times the whole run, installer included. If the applier cannot be run, the failure is noted and
// an empty result returned, so the caller's later checks still execute.
Applied run_applier(std::vector<std::string> args) {
  const auto start = steady_clock::now();
  auto captured = process::run(applier(std::move(args)));
  EXPECT_TRUE(captured.has_value());
  return {captured.value_or(process::Captured{}), steady_clock::now() - start};
}

// The order is fixed, as the applier tells its arguments apart by position.
std::vector<std::string> arguments(const Stage& stage, const std::string& pid) {
  return {pid, stage.installer().string(), stage.app().string(), stage.record().string()};
}

TEST(UpdateApplierTest, RunsTheInstallerNotesItsExitAndRelaunchesTheApp) {
  // Not one of these process ids is a number the applier waits for.
  const struct {
    // Empty, not a number, one past the largest 32-bit unsigned value, and negative.
    std::string pid;
    int exit;
  } cases[] = {{"", 0}, {"app", 1}, {"4294967296", 3}, {"-12", 0}};
  for (const auto& c : cases) {
    Stage stage("exit " + std::to_string(c.exit));
    stage.write_installing_record();
    const std::uint64_t before = rfc3339::now();
    const Applied run = run_applier(arguments(stage, c.pid));

    // The applier ends with 0 even when the installer exits with 3; the installer's code goes into
    // the record only.
    EXPECT_EQ(run.captured.status.code(), 0) << c.pid;
    // A real wait takes at least four seconds, as the last test checks, so a shorter run shows
    // there was none.
    EXPECT_LT(run.took, std::chrono::seconds(4)) << c.pid << ": waited";
    EXPECT_EQ(stage.installer_args(), "/S\n/UPDATE\n");
    EXPECT_EQ(run.captured.output, "installer ran\n");  // the installer's streams are ours
    EXPECT_EQ(stage.app_args(std::chrono::seconds(10)), "0\n");

    const auto record = Record::read(stage.record());
    ASSERT_TRUE(record.has_value());
    // The applier leaves the status at installing whatever the exit code; settling decides between
    // installed and failed.
    EXPECT_EQ(record->status, record::Status::installing);
    EXPECT_EQ(record->installer_exit, c.exit);
    EXPECT_EQ(record->error, std::nullopt);
    ASSERT_TRUE(record->finished_at.has_value());
    // An unreadable time becomes 0, which is earlier than `before` and so fails the check.
    EXPECT_GE(rfc3339::parse(*record->finished_at).value_or(0), static_cast<std::int64_t>(before));

    // The next start settles it.
    update::settle(stage.folder(), Build{.commit = commit});
    const auto settled = Record::read(stage.record());
    ASSERT_TRUE(settled.has_value());
    if (c.exit == 0) {
      EXPECT_EQ(settled->status, record::Status::installed);
    } else {
      EXPECT_EQ(settled->status, record::Status::failed);
      EXPECT_EQ(settled->error, "the installer stopped with exit code " + std::to_string(c.exit));
    }
  }
}

// The script's shell kills itself, so there is no exit code to note and the earlier 99 is cleared.
// The finish time is still written, yet settling reports that the installer never finished.
TEST(UpdateApplierTest, AnInstallerEndedByASignalLeavesNoExitCode) {
  Stage stage("kill -9 $$");
  stage.write_installing_record();
  const Applied run = run_applier(arguments(stage, "x"));
  EXPECT_EQ(run.captured.status.code(), 0);
  EXPECT_EQ(stage.app_args(std::chrono::seconds(10)), "0\n");
  const auto record = Record::read(stage.record());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, record::Status::installing);
  EXPECT_EQ(record->installer_exit, std::nullopt);
  EXPECT_EQ(record->error, std::nullopt);
  EXPECT_TRUE(record->finished_at.has_value());

  update::settle(stage.folder(), Build{.commit = commit});
  EXPECT_EQ(Record::read(stage.record())->error,
            "the updater never reported the installer finishing");
}

// With the script removed, starting it fails with error 2. Unlike a bad exit code, this makes the
// applier itself set the record to failed.
TEST(UpdateApplierTest, AnInstallerThatDoesNotStartFailsTheRecord) {
  Stage stage;
  stage.write_installing_record();
  fs::remove(stage.installer());
  const Applied run = run_applier(arguments(stage, "x"));
  EXPECT_EQ(run.captured.status.code(), 0);
  EXPECT_EQ(stage.app_args(std::chrono::seconds(10)), "0\n");  // relaunched all the same
  const auto record = Record::read(stage.record());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, record::Status::failed);
  EXPECT_EQ(record->error, "the installer did not start: No such file or directory (os error 2)");
  EXPECT_EQ(record->installer_exit, 99);
  EXPECT_TRUE(record->finished_at.has_value());

  // Settling keeps the applier's reason.
  update::settle(stage.folder(), Build{.commit = commit});
  // Compares the whole record, so settling may not change any field of one that has already
  // failed.
  EXPECT_EQ(Record::read(stage.record()), record);
}

// Covers a missing record and one that is valid JSON with a status of the wrong type. Neither
// stops the install, and the applier neither creates nor overwrites the file.
TEST(UpdateApplierTest, WithoutARecordTheInstallStillHappens) {
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>("{\"status\": 1}")}) {
    Stage stage;
    if (text) {
      put_file(stage.record(), *text);
    }
    const Applied run = run_applier(arguments(stage, ""));
    EXPECT_EQ(run.captured.status.code(), 0);
    EXPECT_EQ(stage.installer_args(), "/S\n/UPDATE\n");
    EXPECT_EQ(stage.app_args(std::chrono::seconds(10)), "0\n");
    if (text) {
      EXPECT_EQ(file_text(stage.record()), *text);  // an unreadable record stays as it was
    } else {
      EXPECT_FALSE(fs::exists(stage.record()));
    }
  }
}

TEST(UpdateApplierTest, AnyOtherNumberOfArgumentsDoesNothing) {
  Stage stage;
  stage.write_installing_record();
  const std::string before = file_text(stage.record());
  const std::vector<std::string> full = arguments(stage, "");
  std::vector<std::string> five = full;
  five.push_back("more");
  // No arguments, three with the record path left off, and five. The program's own name is not
  // counted.
  const std::vector<std::vector<std::string>> cases = {{}, {full.begin(), full.begin() + 3}, five};
  for (const auto& args : cases) {
    const Applied run = run_applier(args);
    EXPECT_EQ(run.captured.status.code(), 2) << args.size();
  }
  EXPECT_EQ(stage.installer_args(), std::nullopt);
  EXPECT_EQ(stage.app_args(std::chrono::seconds(1)), std::nullopt);
  EXPECT_EQ(file_text(stage.record()), before);
}

// A leading plus still counts as a number, so the applier waits before it runs the installer.
TEST(UpdateApplierTest, AProcessIdIsWaitedOutEvenThroughASignal) {
  Stage stage;
  stage.write_installing_record();
  process::Command command = applier(arguments(stage, "+4242"));
  command.output = process::Output::Null;
  command.error = process::Output::Null;
  const auto start = steady_clock::now();
  auto child = process::spawn(command);
  ASSERT_TRUE(child.has_value());
  // Gives the applier time to start and enter its wait, so that the signal lands in the middle of
  // it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(stage.installer_args(), std::nullopt);  // still waiting
  ASSERT_EQ(::kill(child->id(), SIGUSR1), 0);
  const auto status = child->wait();
  const auto took = steady_clock::now() - start;
  ASSERT_TRUE(status.has_value());
  // SIGUSR1 ends a process by default, so a normal exit shows that the applier lived through it.
  EXPECT_EQ(status->code(), 0);
  // The signal comes after about one second; a wait cut short by it would end well below four.
  EXPECT_GE(took, std::chrono::seconds(4));
  EXPECT_EQ(stage.installer_args(), "/S\n/UPDATE\n");
  EXPECT_EQ(stage.app_args(std::chrono::seconds(10)), "0\n");
  EXPECT_EQ(Record::read(stage.record())->installer_exit, 0);
}

}  // namespace
}  // namespace corvalen
