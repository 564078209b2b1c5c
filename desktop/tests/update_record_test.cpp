/*
 * Checks how the record of one update is turned into text, written to disk, read back and, at the
 * next start, settled as installed or failed. Many tests start from sample(), change a field or
 * two and compare the result with exact text or another Record. Hand-written JSON is used where
 * the reader has to be checked apart from the writer. Tests that touch files each get their own
 * TempFolder, with the record usually at update.json. The settling tests pass that folder and the
 * running build to update::settle() and then look at the file, where the outcome shows.
 */
#include "corvalen/update/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "corvalen/rfc3339.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

using testing::file_text;
using testing::mode_of;
using testing::put_file;
using testing::TempFolder;

// Two different 40-character ids, so a test can tell the build that was replaced from the one that
// was installed.
const std::string commit_a(40, 'a');
const std::string commit_b(40, 'b');

// Every optional field is filled, so the text forms show every key. A test that needs a field
// absent must reset it, and each call returns a fresh copy, so changes stay within one test.
Record sample() {
  return {
      .from = {commit_a, "release", 7, "2026-02-01T09:00:00Z"},
      .to = {UpdateSource::ci, commit_b, "dev", 9, "https://example.test/run/9",
             "2026-03-01T10:00:00Z", "0.2.0"},
      .started_at = "2026-03-02T08:00:00Z",
      .backup = "/home/u/.config/com.corvalen.studio.backup-update-20260302-080000",
      .status = record::Status::installing,
      .installer_exit = 0,
      .error = "e",
      .finished_at = "2026-03-02T08:01:00Z",
  };
}

// A record as a test writes it: from a commit-less build to `commit_b`.
std::string installing_text(const std::string& tail) {
  // The tail lands just before the closing brace, so it must be empty or begin with a comma. A
  // tail of , "error": 5 ends the text with "status": "installing", "error": 5}.
  return R"({"from": {}, "to": {"source": "release", "commit": ")" + commit_b +
         R"("}, "startedAt": "2026-03-02T08:00:00Z", "backup": "/b", "status": "installing")" +
         tail + "}";
}

TEST(UpdateRecordTest, TheFileFormIsPrettyInDeclaredOrderWithoutAFinalNewline) {
  // The raw string closes right after the last brace, so a newline at the end of the output would
  // fail the comparison.
  EXPECT_EQ(sample().to_text(), R"({
  "from": {
    "commit": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "branch": "release",
    "run": 7,
    "builtAt": "2026-02-01T09:00:00Z"
  },
  "to": {
    "source": "ci",
    "commit": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "branch": "dev",
    "run": 9,
    "url": "https://example.test/run/9",
    "builtAt": "2026-03-01T10:00:00Z",
    "version": "0.2.0"
  },
  "startedAt": "2026-03-02T08:00:00Z",
  "backup": "/home/u/.config/com.corvalen.studio.backup-update-20260302-080000",
  "status": "installing",
  "installerExit": 0,
  "error": "e",
  "finishedAt": "2026-03-02T08:01:00Z"
})");
  // With little set, the defaults show: the source is release and the status installing. Absent
  // values inside from and to are written as null, while an absent installerExit, error or
  // finishedAt loses its key altogether.
  const Record bare{.to = {.commit = "c"}, .started_at = "s", .backup = "b"};
  EXPECT_EQ(bare.to_text(), R"({
  "from": {
    "commit": null,
    "branch": null,
    "run": null,
    "builtAt": null
  },
  "to": {
    "source": "release",
    "commit": "c",
    "branch": null,
    "run": null,
    "url": null,
    "builtAt": null,
    "version": null
  },
  "startedAt": "s",
  "backup": "b",
  "status": "installing"
})");
}

TEST(UpdateRecordTest, TheValueFormHasTheSameKeysInByteOrder) {
  Record record = sample();
  // An absent error must leave no key in this form either.
  record.error.reset();
  // Keys are sorted at both levels, so finishedAt comes before from ("fi" sorts before "fr") and
  // source moves from first to near the end of to.
  EXPECT_EQ(
      json::to_string(record.to_json()),
      R"({"backup":"/home/u/.config/com.corvalen.studio.backup-update-20260302-080000",)"
      R"("finishedAt":"2026-03-02T08:01:00Z",)"
      R"("from":{"branch":"release","builtAt":"2026-02-01T09:00:00Z","commit":")" +
          commit_a +
          R"(","run":7},"installerExit":0,"startedAt":"2026-03-02T08:00:00Z",)"
          R"("status":"installing",)"
          R"("to":{"branch":"dev","builtAt":"2026-03-01T10:00:00Z","commit":")" +
          commit_b +
          R"(","run":9,"source":"ci","url":"https://example.test/run/9","version":"0.2.0"}})");
}

TEST(UpdateRecordTest, WrittenRecordsReadBackAndTheirPartialFileIsRenamed) {
  TempFolder folder;
  const auto path = folder.path() / "update.json";
  Record record = sample();
  // Covers a negative code, the largest 32-bit value and no code at all. One more than that
  // largest value is refused on reading, as a later test shows.
  for (const std::optional<std::int32_t> exit :
       {std::optional<std::int32_t>(-1073741510), std::optional<std::int32_t>(INT32_MAX),
        std::optional<std::int32_t>()}) {
    record.installer_exit = exit;
    record.status = exit ? record::Status::failed : record::Status::installed;
    // The later rounds write over the file left by the round before, so replacing an existing
    // record is covered too.
    ASSERT_TRUE(record.write(path).has_value());
    EXPECT_EQ(Record::read(path), record);
    EXPECT_EQ(file_text(path), record.to_text());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "update.json.partial"));
    // Read and write for the owner, nothing for anyone else.
    EXPECT_EQ(mode_of(path), 0600U);
  }
}

TEST(UpdateRecordTest, UnknownKeysAreIgnoredAndNotWrittenBack) {
  TempFolder folder;
  const auto path = folder.path() / "update.json";
  // The unknown key holds a nested object, so a whole value has to be skipped and not just a word.
  // An explicit null for error reads the same as a missing key.
  put_file(path, installing_text(R"(, "later": {"x": [1, 2]}, "error": null)"));
  const auto record = Record::read(path);
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->error.has_value());
  ASSERT_TRUE(record->write(path).has_value());
  EXPECT_EQ(file_text(path).find("later"), std::string::npos);
}

TEST(UpdateRecordTest, AnythingButOneValidRecordReadsAsNone) {
  // The refusals cover text that is not JSON, JSON that is not an object, duplicate keys at either
  // level, wrong types, missing or null required fields, an unknown status and numbers out of
  // range. 2147483648 is one past the 32-bit maximum, and a run may not be negative.
  const std::string cases[] = {
      "",
      "nonsense",
      "[]",
      installing_text("") + " {}",                  // trailing text
      installing_text(", \"status\": \"failed\""),  // a key given twice
      installing_text(", \"installerExit\": 1.5"),
      installing_text(", \"installerExit\": 2147483648"),
      installing_text(", \"installerExit\": \"1\""),
      installing_text(", \"error\": 5"),
      installing_text(", \"finishedAt\": false"),
      R"({"from": {}, "to": {"source": "release"}, "startedAt": "s", "backup": "b",)"
      R"( "status": "installing"})",  // "to" without a commit
      R"({"from": {"run": -1}, "to": {"source": "release", "commit": "c"}, "startedAt": "s",)"
      R"( "backup": "b", "status": "installing"})",
      R"({"from": {}, "to": {"source": "release", "commit": "c", "commit": "d"}, "startedAt": "s",)"
      R"( "backup": "b", "status": "installing"})",
      R"({"from": {}, "to": {"source": "release", "commit": "c"}, "startedAt": "s", "backup": "b",)"
      R"( "status": "done"})",
      R"({"from": {}, "to": {"source": "release", "commit": "c"}, "startedAt": "s",)"
      R"( "status": "installing"})",  // no backup
      R"({"to": {"source": "release", "commit": "c"}, "startedAt": "s", "backup": "b",)"
      R"( "status": "installing"})",  // no from
      R"({"from": {}, "to": {"source": "release", "commit": "c"}, "startedAt": null,)"
      R"( "backup": "b", "status": "installing"})",
  };
  TempFolder folder;
  const auto path = folder.path() / "update.json";
  for (const auto& text : cases) {
    EXPECT_FALSE(Record::parse(text).has_value()) << text;
    put_file(path, text);
    EXPECT_EQ(Record::read(path), std::nullopt) << text;
  }
  // The same base text without a tail is accepted, so the refusals above come from what was added
  // to it.
  EXPECT_TRUE(Record::parse(installing_text("")).has_value());
  // The byte 0xFF never occurs in valid UTF-8, even inside a string value.
  put_file(path, installing_text(", \"error\": \"caf\xFF\""));
  EXPECT_EQ(Record::read(path), std::nullopt);  // not UTF-8
  EXPECT_EQ(Record::read(folder.path() / "missing.json"), std::nullopt);
  EXPECT_EQ(Record::read(folder.path()), std::nullopt);  // a folder
}

TEST(UpdateRecordTest, AFailedWriteIsReturnedAndLeavesTheRecordAlone) {
  TempFolder folder;
  // write() does not create the parent folder; it reports the failure to the caller.
  EXPECT_FALSE(sample().write(folder.path() / "missing" / "update.json").has_value());

  // A folder in the record's place cannot be renamed over: the partial file stays behind.
  const auto path = folder.path() / "update.json";
  std::filesystem::create_directories(path / "inside");
  const auto written = sample().write(path);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message.find("os error"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  // The partial file holds the full text, so the write got as far as the rename before failing.
  EXPECT_EQ(file_text(folder.path() / "update.json.partial"), sample().to_text());
}

TEST(UpdateRecordTest, InstallingStartsAFreshRecordNow) {
  // The clock is read on both sides of the call, so the start time can be bounded without knowing
  // it exactly.
  const std::uint64_t before = rfc3339::now();
  const Record record =
      Record::installing(sample().from, sample().to, std::filesystem::path("/b/caf\xFF"));
  const std::uint64_t after = rfc3339::now();
  EXPECT_EQ(record.from, sample().from);
  EXPECT_EQ(record.to, sample().to);
  // The stray byte becomes U+FFFD, the bytes EF BF BD. Kept as it was, it would make the stored
  // record unreadable, since reading refuses text that is not UTF-8.
  EXPECT_EQ(record.backup, "/b/caf\xEF\xBF\xBD");
  EXPECT_EQ(record.status, record::Status::installing);
  EXPECT_FALSE(record.installer_exit || record.error || record.finished_at);
  const auto started = rfc3339::parse(record.started_at);
  ASSERT_TRUE(started.has_value());
  // Whole seconds with a Z: ten characters of date, a T, eight of time and the Z make 20.
  EXPECT_EQ(record.started_at.size(), 20U);
  // The bounds are inclusive because all three times can fall within the same second.
  EXPECT_GE(*started, static_cast<std::int64_t>(before));
  EXPECT_LE(*started, static_cast<std::int64_t>(after));
}

TEST(UpdateRecordTest, FailReplacesTheErrorAndTheFinishButKeepsTheExitCode) {
  Record record = sample();
  record.installer_exit = 3;
  // The sample already has an error and a finishing time, so this checks that both are replaced
  // and not just filled in when empty.
  record.fail("could not start the applier");
  EXPECT_EQ(record.status, record::Status::failed);
  EXPECT_EQ(record.error, "could not start the applier");
  EXPECT_EQ(record.installer_exit, 3);
  ASSERT_TRUE(record.finished_at.has_value());
  EXPECT_NE(*record.finished_at, sample().finished_at);
  EXPECT_TRUE(rfc3339::parse(*record.finished_at).has_value());
}

TEST(UpdateRecordTest, Timestamps) {
  EXPECT_EQ(update::timestamp(0), "1970-01-01T00:00:00Z");
  // The last second with a four-digit year. One second later the year would need five digits, and
  // the result is an empty string instead.
  EXPECT_EQ(update::timestamp(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(update::timestamp(253402300800), "");
  EXPECT_EQ(update::timestamp_now().size(), 20U);
}

// ---- Settling at start-up -------------------------------------------------------------------

struct Settled {
  // What a settled record should hold. Cases that leave out the last field expect the finishing
  // time to stay as it was.
  record::Status status;
  std::optional<std::string> error;
  bool finished_now = false;  // else the applier's finishing time stays
};

TEST(UpdateRecordTest, SettlingJudgesAnInstallStillMarkedInstalling) {
  // The first matches the installed commit, the second does not, and the third has no commit at
  // all, which the messages call a development build.
  const Build running_b{.commit = commit_b};
  const Build running_a{.commit = commit_a};
  const Build development{.branch = "release"};
  struct Case {
    std::string name;
    Build running;
    std::optional<std::int32_t> installer_exit;
    std::optional<std::string> error;
    bool finished;  // the applier set finishedAt
    Settled expected;
  };
  // Some cases fit several outcomes and so fix the order of judgement. The negative exit code also
  // runs the wrong build, yet the exit code is what gets reported. The earlier error has exit code
  // 1 and the wrong build too, yet its own text stays. Commits are compared exactly, so 40 capital
  // Bs do not match 40 small ones.
  const Case cases[] = {
      {"installed", running_b, 0, {}, true, {record::Status::installed, {}}},
      {"installed, finish missing", running_b, 0, {}, false, {record::Status::installed, {}, true}},
      {"no exit code",
       running_b,
       {},
       {},
       false,
       {record::Status::failed, "the updater never reported the installer finishing", true}},
      {"exit code 2",
       running_b,
       2,
       {},
       true,
       {record::Status::failed, "the installer stopped with exit code 2"}},
      {"negative exit code",
       running_a,
       -1073741510,
       {},
       true,
       {record::Status::failed, "the installer stopped with exit code -1073741510"}},
      {"other build",
       running_a,
       0,
       {},
       true,
       {record::Status::failed,
        "the app that opened is " + commit_a + ", not the build that was installed"}},
      {"development build",
       development,
       0,
       {},
       true,
       {record::Status::failed,
        "the app that opened is a development build, not the build that was installed"}},
      {"earlier error stays",
       running_a,
       1,
       "the installer did not start: x",
       true,
       {record::Status::failed, "the installer did not start: x"}},
      {"commit differs in case",
       Build{.commit = std::string(40, 'B')},
       0,
       {},
       true,
       {record::Status::failed,
        "the app that opened is " + std::string(40, 'B') + ", not the build that was installed"}},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const auto path = folder.path() / "update.json";
    Record record = sample();
    record.to.commit = commit_b;
    record.installer_exit = c.installer_exit;
    // An empty value clears the sample's own error, which would otherwise count as an earlier one
    // and decide the outcome.
    record.error = c.error;
    record.finished_at =
        c.finished ? std::optional<std::string>("2026-03-02T08:01:00Z") : std::nullopt;
    ASSERT_TRUE(record.write(path).has_value());
    const std::uint64_t before = rfc3339::now();
    // The result is read back from disk because settling works on the file and not on the record
    // held here.
    update::settle(folder.path(), c.running);
    const auto settled = Record::read(path);
    ASSERT_TRUE(settled.has_value()) << c.name;
    EXPECT_EQ(settled->status, c.expected.status) << c.name;
    EXPECT_EQ(settled->error, c.expected.error) << c.name;
    EXPECT_EQ(settled->installer_exit, c.installer_exit) << c.name;
    ASSERT_TRUE(settled->finished_at.has_value()) << c.name;
    if (c.expected.finished_now) {
      // A time that does not parse counts as 0, which is below the clock reading and fails the
      // check.
      EXPECT_GE(rfc3339::parse(*settled->finished_at).value_or(0),
                static_cast<std::int64_t>(before))
          << c.name;
    } else {
      EXPECT_EQ(settled->finished_at, "2026-03-02T08:01:00Z") << c.name;
    }
    EXPECT_EQ(settled->from, record.from) << c.name;
    EXPECT_EQ(settled->to, record.to) << c.name;
  }
}

TEST(UpdateRecordTest, SettlingLeavesOtherRecordsAlone) {
  TempFolder folder;
  const auto path = folder.path() / "update.json";
  const Build running{.commit = commit_b};

  update::settle(folder.path(), running);
  EXPECT_FALSE(std::filesystem::exists(path));  // no record: nothing written

  // Settled records and unreadable ones keep their exact text, however it is laid out.
  const std::string texts[] = {
      R"({"from":{},"to":{"source":"release","commit":")" + commit_b +
          R"("},"startedAt":"s","backup":"b","status":"installed","extra":1})",
      R"({"from":{},"to":{"source":"release","commit":")" + commit_b +
          R"("},"startedAt":"s","backup":"b","status":"failed","installerExit":0})",
      R"({"from":{},"to":{"source":"release"},"startedAt":"s","backup":"b","status":"installing",)"
      R"("installerExit":0})",
      "{\"status\": \"installing\"",
  };
  // Rewriting would change these texts, since the writer indents its output and drops unknown keys
  // such as extra. Equal text therefore shows the file was left alone. The failed record has exit
  // code 0 and the matching commit, yet it is not judged again. The last two read as no record:
  // one lacks the commit in to, the other is cut short.
  for (const auto& text : texts) {
    put_file(path, text);
    update::settle(folder.path(), running);
    EXPECT_EQ(file_text(path), text);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "update.json.partial"));
  }
}

TEST(UpdateRecordTest, SettlingPassesOverAFailedWrite) {
  TempFolder folder;
  const auto path = folder.path() / "update.json";
  // Exit code 0 and the matching commit would settle this as installed if the write could succeed.
  put_file(path, installing_text(R"(, "installerExit": 0)"));
  // The partial file's name is taken by a folder, so the settled record cannot be written.
  std::filesystem::create_directories(folder.path() / "update.json.partial" / "inside");
  update::settle(folder.path(), Build{.commit = commit_b});
  // The old text survives whole and is still marked installing, so a later start can judge it
  // again.
  EXPECT_EQ(file_text(path), installing_text(R"(, "installerExit": 0)"));
}

}  // namespace
}  // namespace corvalen
