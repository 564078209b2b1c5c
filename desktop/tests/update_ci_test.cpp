#include "corvalen/update/ci.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/rfc3339.hpp"
#include "scoped_variable.hpp"
#include "stand_in_gh.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::ScopedVariable;
using testing::StandInGh;
using testing::TempFolder;
using Arguments = std::vector<std::string>;

// One text serves both for no program found and for a path with nothing at it.
const std::string not_installed =
    "Updating from CI needs the GitHub CLI signed in with access to Harlowe/Tinmarsh: install it "
    "from https://cli.github.com and run gh auth login, or update from the release (source "
    "release).";
// Compared as a single argument of the recorded commands, so the order of the names matters too.
const std::string fields =
    "databaseId,headSha,headBranch,status,conclusion,createdAt,url,workflowDatabaseId";
// Forty hexadecimal digits, the form of a full commit id. A shorter or different text would keep
// the branch comparison from being made.
const std::string commit = "0123456789abcdef0123456789abcdef01234567";
// SHA-256 of "installer bytes".
const std::string bytes_digest = "e34210a6de4f653edf588301431c3d69a633638cbf587345cc50a7fed9f38f4c";

// A creation time `hours` before now.
std::string hours_ago(std::uint64_t hours) {
  // The search is given no time of its own, so runs that should be fresh are dated from the real
  // clock; a fixed time would one day pass the seven-day limit. hours_ago(2) is 7200 seconds back.
  return rfc3339::format(rfc3339::now() - hours * 3600);
}

// The extra text goes in just before the closing brace, so it has to start with a comma. Nothing
// is escaped: a quote in an argument would break the JSON. Without extra text the run has no
// workflow id, which a listed run may lack but a run chosen by id may not.
std::string run_json(std::uint64_t id, const std::string& status, const std::string& conclusion,
                     const std::string& created, const std::string& extra = "") {
  return R"({"databaseId":)" + std::to_string(id) + R"(,"headSha":")" + commit +
         R"(","headBranch":"feature/x","status":")" + status + R"(","conclusion":")" + conclusion +
         R"(","createdAt":")" + created + R"(","url":"https://runs/)" + std::to_string(id) + "\"" +
         extra + "}";
}

TEST(GhRun, SaysTheClientIsMissingWhenNothingIsFoundOrItsOverrideIsNotThere) {
  EXPECT_EQ(Gh(std::nullopt).run({"--version"}).error(), not_installed);
  TempFolder folder;
  // The variable has to be set before find() reads it. The path is taken as given although no file
  // is there, so its absence shows first when the program is run.
  ScopedVariable variable("CORVALEN_GH", (folder.path() / "no-gh").string());
  const Gh gh = Gh::find();
  EXPECT_EQ(gh.program(), folder.path() / "no-gh");
  EXPECT_EQ(gh.run({"--version"}).error(), not_installed);
}

TEST(GhRun, SaysWhyAProgramThatIsThereCannotRun) {
  TempFolder folder;
  // The file exists but has no execute bit for anyone, so starting it fails with "permission
  // denied" and not with "not found". That keeps the advice to install the client out of the
  // message.
  put_file(folder.path() / "gh", "#!/bin/sh\n");
  ::chmod((folder.path() / "gh").c_str(), 0644);
  EXPECT_EQ(Gh(folder.path() / "gh").run({}).error(),
            "cannot run the GitHub CLI: Permission denied (os error 13)");
}

TEST(GhRun, AnswersItsOutputOrWhatItSaidWhenItFailed) {
  StandInGh stand_in;
  const Gh gh(stand_in.program());
  // On success the output comes back with its spaces and newline untouched, and what was written
  // to the error stream is dropped.
  stand_in.answer("workflow", "  42\n", 0, "ignored");
  EXPECT_EQ(gh.run({"api", "x"}).value(), "  42\n");
  stand_in.answer("workflow", "", 1, "  HTTP 404: Not Found\n");
  EXPECT_EQ(gh.run({"api", "x"}).error(), "the GitHub CLI said: HTTP 404: Not Found");
  // A failure is explained from the error stream alone: the text "out" on the normal output is not
  // used, and a blank error stream becomes "nothing (it failed)".
  stand_in.answer("workflow", "out", 1, " \n");
  EXPECT_EQ(gh.run({"api", "x"}).error(), "the GitHub CLI said: nothing (it failed)");
  EXPECT_EQ(stand_in.calls(), (std::vector<Arguments>(3, Arguments{"api", "x"})));
}

TEST(CiBranch, AcceptsPlainBranchNamesTrimmed) {
  EXPECT_EQ(ci::checked_branch("  feature/fix-1.2_b \n").value(), "feature/fix-1.2_b");
  // Trimming comes before the check, so the messages quote the trimmed text and a blank name is
  // quoted as "". The accepted name becomes a command-line argument, where a leading dash would
  // read as an option, and it follows three dots in the comparison path, where further dots would
  // be ambiguous.
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {"-x", "\"-x\" is not a branch name"},
      {"a..b", "\"a..b\" is not a branch name"},
      {" caf\xc3\xa9 ", "\"caf\xc3\xa9\" is not a branch name"},
      {"a b", "\"a b\" is not a branch name"},
      {"  ", "\"\" is not a branch name"},
      {"a;rm", "\"a;rm\" is not a branch name"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_EQ(ci::checked_branch(text).error(), message) << text;
  }
}

TEST(CiAge, RefusesARunSevenDaysOldToTheSecond) {
  const std::uint64_t now = 1'800'000'000;
  // 604800 is 7 times 86400 seconds. An age of exactly that is too old, and one second less is
  // still accepted.
  ci::Run run{.head_branch = "master", .created_at = rfc3339::format(now - 604800), .url = "u"};
  EXPECT_EQ(ci::too_old(run, now).value(),
            "the newest build (u, " + run.created_at +
                ") is over 7 days old, so GitHub no longer keeps its installer; pass build: true "
                "to build master again");
  run.created_at = rfc3339::format(now - 604799);
  EXPECT_FALSE(ci::too_old(run, now).has_value());
  // A creation time ahead of the clock counts as fresh. These are unsigned seconds, so simply
  // subtracting it from now would wrap to an enormous age.
  run.created_at = rfc3339::format(now + 60);
  EXPECT_FALSE(ci::too_old(run, now).has_value());
  // A time that cannot be read gives no verdict, so the run is not refused for its age.
  run.created_at = "yesterday";
  EXPECT_FALSE(ci::too_old(run, now).has_value());
}

TEST(CiComparison, CountsAppFilesAndNamesTheFirstTwenty) {
  // Four of the seven entries count. The folder's own name matches as well as what lies below it,
  // but "websites/corvalenX/a" does not, since a longer name is another folder. The number 7 is
  // skipped without spoiling the rest, and "ahead" becomes "commits".
  auto small = ci::comparison(
      R"({"ahead":4,"files":["websites/corvalen","websites/corvalen/index.html","README.md",)"
      R"(".github/actions/corvalen-app-tools/x.sh","websites/corvalenX/a",7,)"
      R"(".github/workflows/corvalen-app-release.yaml"]})");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(json::to_string(*small),
            R"({"appFileCount":4,"appFiles":["websites/corvalen","websites/corvalen/index.html",)"
            R"(".github/actions/corvalen-app-tools/x.sh",)"
            R"(".github/workflows/corvalen-app-release.yaml"],"commits":4})");

  // The count covers the 25 files while the list stops at 20, so the count must not be taken from
  // the list's length. With no "ahead" in the answer, "commits" is null.
  std::string many = R"({"files":[)";
  for (int i = 0; i < 25; ++i) {
    many += (i > 0 ? ",\"" : "\"") + std::string("websites/corvalen/") + std::to_string(i) + "\"";
  }
  auto large = ci::comparison(many + "]}");
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(*large->find("appFileCount"), json::Value(25));
  EXPECT_EQ(large->find("appFiles")->if_array()->size(), 20u);
  EXPECT_TRUE(large->find("commits")->is_null());

  // A missing "files", or one that is not an array, makes the whole comparison absent rather than
  // empty.
  for (const std::string answer : {"not json", "[]", R"({"ahead":1})", R"({"files":{}})"}) {
    EXPECT_FALSE(ci::comparison(answer).has_value()) << answer;
  }
}

// Runs ci::find against an artifact that is good by default, so a test changes just the part it is
// about. The temporary folder is where the search downloads to, and it lasts for the whole test,
// across repeated searches.
class CiChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(stand_in_.artifact() / "platforms");
    fs::create_directories(stand_in_.artifact() / "download");
    put_file(stand_in_.artifact() / "download" / "Corvalen-windows-x64-setup.exe",
             "installer bytes");
    // The size and digest must agree with the file written just above: "installer bytes" is 15
    // bytes long. Changing that text means changing both.
    windows_json(R"({"asset":"Corvalen-windows-x64-setup.exe","size":15,"sha256":")" +
                 bytes_digest + R"(","version":"3.1"})");
    // A run looked up by id has to carry this workflow number, 777, to be accepted.
    stand_in_.answer("workflow", "777\n");
    stand_in_.answer("compare", R"({"ahead":2,"files":["README.md"]})");
  }

  // Replaces the manifest set up before, so a test can call it again to describe a different
  // build.
  void windows_json(const std::string& text) const {
    put_file(stand_in_.artifact() / "platforms" / "windows.json", text);
  }

  [[nodiscard]] std::expected<ci::Offer, std::string> find_run(std::uint64_t id) const {
    return ci::find(gh_, id, std::nullopt, folder_.path());
  }
  // Without a branch the search falls back to master, as the recorded command in a later test
  // shows.
  [[nodiscard]] std::expected<ci::Offer, std::string> find_branch(
      const std::optional<std::string>& branch) const {
    return ci::find(gh_, std::nullopt, branch, folder_.path());
  }

  StandInGh stand_in_;
  Gh gh_{stand_in_.program()};
  TempFolder folder_;
};

TEST_F(CiChannel, FindsARunByIdDownloadsAndVerifiesItWithTheExactCommandLines) {
  const std::string created = hours_ago(2);
  // The unknown "extra" field must not upset the reader.
  stand_in_.answer("view", run_json(51, "completed", "success", created,
                                    R"(,"workflowDatabaseId":777,"extra":true)"));
  auto offer = find_run(51);
  ASSERT_TRUE(offer.has_value()) << offer.error();
  // The manifest prepared in SetUp gives a version but no commit or build time, so those two come
  // from the run's own commit and creation time.
  EXPECT_EQ(offer->candidate, (Candidate{.source = UpdateSource::ci,
                                         .commit = commit,
                                         .branch = "feature/x",
                                         .run = 51,
                                         .url = "https://runs/51",
                                         .built_at = created,
                                         .version = "3.1"}));
  // The artifact keeps its folders when it is downloaded, hence the "download" folder inside the
  // target.
  EXPECT_EQ(offer->installer, folder_.path() / "download" / "Corvalen-windows-x64-setup.exe");
  EXPECT_FALSE(offer->in_progress.has_value());
  // A run chosen by its id is never compared with a branch.
  EXPECT_FALSE(offer->newer_on_branch.has_value());
  // The order is part of the check: the run is viewed and its workflow confirmed before anything
  // is downloaded.
  EXPECT_EQ(stand_in_.calls(),
            (std::vector<Arguments>{
                {"run", "view", "51", "-R", "Harlowe/Tinmarsh", "--json", fields},
                {"api", "repos/Harlowe/Tinmarsh/actions/workflows/corvalen-app-release.yaml",
                 "--jq", ".id"},
                {"run", "download", "51", "-R", "Harlowe/Tinmarsh", "-n",
                 "corvalen-app-release-windows", "-D", folder_.path().string()},
            }));
}

TEST_F(CiChannel, RefusesRunsByIdThatAreNotGoodRunsOfTheWorkflow) {
  const std::string created = hours_ago(1);
  // The first two rows show that a run with another workflow number and one with none are refused
  // alike. An unfinished run has an empty conclusion, which leaves the space before the closing
  // bracket in its message. In the fifth row the run is good, but the client's answer "seven" is
  // no number, so the workflow cannot be confirmed.
  const struct {
    std::string view;
    std::string workflow;
    std::string message;
  } refused[] = {
      {run_json(9, "completed", "success", created, R"(,"workflowDatabaseId":778)"), "777",
       "run 9 is not a run of the app's release workflow (corvalen-app-release.yaml)"},
      {run_json(9, "completed", "success", created), "777",
       "run 9 is not a run of the app's release workflow (corvalen-app-release.yaml)"},
      {run_json(9, "in_progress", "", created, R"(,"workflowDatabaseId":777)"), "777",
       "run 9 has not finished well (in_progress ): https://runs/9"},
      {run_json(9, "completed", "failure", created, R"(,"workflowDatabaseId":777)"), "777",
       "run 9 has not finished well (completed failure): https://runs/9"},
      {run_json(9, "completed", "success", created, R"(,"workflowDatabaseId":777)"), "seven",
       "gh did not say which workflow corvalen-app-release.yaml is"},
      {R"({"databaseId":9})", "777",
       "gh answered run 9 with something unexpected: missing field `headSha`"},
      {"[]", "777",
       "gh answered run 9 with something unexpected: invalid type: sequence, "
       "expected struct Run"},
  };
  for (const auto& [view, workflow, message] : refused) {
    // Both answers are set afresh for each row, since an earlier row's answer would otherwise stay
    // in force.
    stand_in_.answer("view", view);
    stand_in_.answer("workflow", workflow);
    auto offer = find_run(9);
    ASSERT_FALSE(offer.has_value()) << message;
    EXPECT_EQ(offer.error(), message);
  }
  // Checked once after the loop: had one of the rows got as far as downloading, its folder would
  // still be here.
  EXPECT_FALSE(fs::exists(folder_.path() / "download"));
}

TEST_F(CiChannel, ChoosesTheNewestGoodRunOfABranchAndReportsANewerOneRunning) {
  // Listed out of order; the failed newest run is completed, so it is not in progress.
  stand_in_.answer("list", "[" + run_json(1, "completed", "success", hours_ago(5)) + "," +
                               run_json(2, "in_progress", "", hours_ago(1)) + "," +
                               run_json(3, "completed", "failure", hours_ago(0)) + "," +
                               run_json(4, "completed", "success", hours_ago(3)) + "," +
                               run_json(5, "queued", "", hours_ago(4)) + "]");
  stand_in_.answer("compare", R"({"ahead":3,"files":["websites/corvalen/a.ts","README.md"]})");
  // Of the two good runs, 4 is three hours old and 1 is five, so 4 is chosen. Run 2 started later
  // than 4 and is reported as in progress; run 5 is queued but older than 4, so it is passed over.
  // The spaces around the branch are gone in the recorded command.
  auto offer = find_branch(" feature/x ");
  ASSERT_TRUE(offer.has_value()) << offer.error();
  EXPECT_EQ(offer->candidate.run, 4u);
  ASSERT_TRUE(offer->in_progress.has_value());
  EXPECT_EQ(offer->in_progress->database_id, 2u);
  ASSERT_TRUE(offer->newer_on_branch.has_value());
  EXPECT_EQ(json::to_string(*offer->newer_on_branch),
            R"({"appFileCount":1,"appFiles":["websites/corvalen/a.ts"],"commits":3})");
  const auto calls = stand_in_.calls();
  // Three calls and no workflow lookup: the list is already limited to the workflow by its -w
  // argument.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0],
            (Arguments{"run", "list", "-R", "Harlowe/Tinmarsh", "-w", "corvalen-app-release.yaml",
                       "-b", "feature/x", "-L", "20", "--json", fields}));
  EXPECT_EQ(calls[1][1], "download");
  // The comparison comes after the download and runs from the chosen run's commit to the branch.
  // The question mark in the filter lets an answer without files give an empty list instead of an
  // error.
  EXPECT_EQ(calls[2], (Arguments{"api", "-X", "GET",
                                 "repos/Harlowe/Tinmarsh/compare/" + commit + "...feature/x",
                                 "--jq", "{ahead: .ahead_by, files: [.files[]?.filename]}"}));
}

TEST_F(CiChannel, KeepsTheClientsOrderForEqualTimesAndComparesOnlyFullCommitIds) {
  const std::string created = hours_ago(2);
  std::string first = run_json(6, "completed", "success", created);
  // The commit text occurs once in the run, as its head commit, so this changes nothing else. The
  // run can still be offered, but its commit must not reach a comparison path.
  first.replace(first.find(commit), commit.size(), "main; rm -rf /");
  stand_in_.answer("list", "[" + first + "," + run_json(7, "completed", "success", created) + "]");
  auto offer = find_branch(std::nullopt);
  ASSERT_TRUE(offer.has_value()) << offer.error();
  // Both runs were created at the same moment, so the one that the client listed first wins.
  EXPECT_EQ(offer->candidate.run, 6u);
  EXPECT_FALSE(offer->newer_on_branch.has_value());
  const auto calls = stand_in_.calls();
  // Listing and downloading, with no comparison for a commit that is not a full id.
  ASSERT_EQ(calls.size(), 2u);
  // Index 7 is the value after -b, here the default branch.
  EXPECT_EQ(calls[0][7], "master");
}

TEST_F(CiChannel, SaysWhyABranchHasNothingToOffer) {
  // A failed run counts as no build. A running one is reported by its start time whatever its age,
  // while a finished one is held to the seven-day limit. That last message names the run's own
  // branch, feature/x, although master was asked for.
  const struct {
    std::string list;
    std::string message;
  } refused[] = {
      {"[]", "master has no build; pass build: true to start one"},
      {"[" + run_json(1, "completed", "failure", hours_ago(1)) + "]",
       "master has no build; pass build: true to start one"},
      {"[" + run_json(1, "completed", "failure", hours_ago(1)) + "," +
           run_json(2, "in_progress", "", "2026-01-01T00:00:00Z") + "]",
       "master has no finished build yet; one started at 2026-01-01T00:00:00Z is still running: "
       "https://runs/2"},
      {"[" + run_json(1, "completed", "success", "2020-01-01T00:00:00Z") + "]",
       "the newest build (https://runs/1, 2020-01-01T00:00:00Z) is over 7 days old, so GitHub no "
       "longer keeps its installer; pass build: true to build feature/x again"},
      {"{}",
       "gh answered the list of builds with something unexpected: invalid type: map, "
       "expected a sequence"},
  };
  for (const auto& [list, message] : refused) {
    stand_in_.answer("list", list);
    auto offer = find_branch(std::nullopt);
    ASSERT_FALSE(offer.has_value()) << message;
    EXPECT_EQ(offer.error(), message);
  }
  // The malformed list from the last row is still set, so this message shows that the name is
  // refused before the list matters.
  EXPECT_EQ(find_branch("-f").error(), "\"-f\" is not a branch name");
}

TEST_F(CiChannel, SaysWhatIsWrongWithTheDownloadedArtifact) {
  stand_in_.answer("list", "[" + run_json(8, "completed", "success", hours_ago(1)) + "]");
  // Left without its closing brace so that a row can append a second "size" before closing it.
  const std::string manifest =
      R"({"asset":"Corvalen-windows-x64-setup.exe","size":15,"sha256":")" + bytes_digest + "\"";
  // A manifest that is not valid UTF-8 is reported like a missing one. The size and digest rows
  // each spoil one value and leave the other right, so each message can have just one cause.
  const struct {
    std::string windows_json;  // empty: none in the artifact
    std::string message;
  } refused[] = {
      {"", "the build has no windows.json beside its installer"},
      {"\xff", "the build has no windows.json beside its installer"},
      {R"({"asset":"Corvalen-windows-x64-setup.exe"})",
       "the build's windows.json is not what the release workflow writes: missing field `sha256`"},
      {manifest + ",\"size\":16}",
       "the build's windows.json is not what the release workflow writes: duplicate field "
       "`size`"},
      {R"({"asset":"Corvalen-windows-x64-setup.exe","size":16,"sha256":")" + bytes_digest + "\"}",
       "the downloaded installer is 15 bytes, but its build made one of 16 bytes"},
      {R"({"asset":"Corvalen-windows-x64-setup.exe","size":15,"sha256":")" + std::string(64, 'b') +
           "\"}",
       "the downloaded installer's SHA-256 is " + bytes_digest + ", not the " +
           std::string(64, 'b') + " its build recorded"},
  };
  for (const auto& [text, message] : refused) {
    // The same download folder serves each row, so the manifest of the row before is cleared from
    // it; a leftover could be read as this row's own.
    fs::remove_all(folder_.path() / "platforms");
    // Removing a file that is not there is no error, which matters after a row that wrote none.
    fs::remove(stand_in_.artifact() / "platforms" / "windows.json");
    if (!text.empty()) {
      windows_json(text);
    }
    auto offer = find_branch(std::nullopt);
    ASSERT_FALSE(offer.has_value()) << message;
    EXPECT_EQ(offer.error(), message);
  }

  // From here the download itself fails. The client's own words are kept at the end, after an
  // explanation of why a run may have no installer.
  stand_in_.answer("download", "", 1, "no valid artifacts found to download");
  EXPECT_EQ(find_branch(std::nullopt).error(),
            "run 8 has no Windows installer to download (a release run that built nothing new "
            "has none): the GitHub CLI said: no valid artifacts found to download");
}

TEST_F(CiChannel, TheCandidateTakesTheManifestsCommitAndBuildTime) {
  stand_in_.answer("list", "[" + run_json(8, "completed", "success", hours_ago(1)) + "]");
  // Here the manifest names its own commit and build time, which take precedence over the run's.
  // It has no version, so the candidate has none either.
  windows_json(R"({"asset":"Corvalen-windows-x64-setup.exe","size":15,"sha256":")" + bytes_digest +
               R"(","commit":"c0ffee","builtAt":"2026-03-01T10:00:00Z"})");
  auto offer = find_branch(std::nullopt);
  ASSERT_TRUE(offer.has_value()) << offer.error();
  EXPECT_EQ(offer->candidate.commit, "c0ffee");
  EXPECT_EQ(offer->candidate.built_at, "2026-03-01T10:00:00Z");
  EXPECT_EQ(offer->candidate.version, std::nullopt);
}

}  // namespace
}  // namespace corvalen
