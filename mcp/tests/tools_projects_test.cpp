/*
 * Covers the tools that create, open, list, mark and configure projects, each called by name with
 * JSON arguments. The host counts opens and list changes and keeps the marks it was asked for, so
 * a test can tell a call that was refused early from one that got partway. Those counters add up
 * over a whole test, while reports() starts afresh after each call. Paths go into the JSON as
 * absolute text from place, because the tools refuse relative ones.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/host.hpp"
#include "corvalen/manifest.hpp"
#include "temp_folder.hpp"
#include "tools_calls.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::text_at;
using testing::value_of;
using Reports = std::vector<std::vector<std::string>>;

// The project tools start with no project open; the projects live in a temporary folder.
class ProjectTools : public testing::ToolTest {
 protected:
  ProjectTools() : ToolTest(false) {}

  // Only builds the path and creates nothing, so a test can check whether a tool made the folder.
  [[nodiscard]] std::string place(std::string_view name) const {
    return (folders_.path() / name).string();
  }
  // extra is raw JSON members without braces or a leading comma: "title": "Renamed" gives {"path":
  // "...", "title": "Renamed"}. Doubled braces in the format stand for single ones.
  json::Value create(std::string_view name, std::string_view extra = "") {
    return ok("create_project", fmt::format(R"({{"path": "{}"{}{}}})", place(name),
                                            extra.empty() ? "" : ", ", extra));
  }

  // One flag for each page in the answer's order; a value other than true gives false.
  static std::vector<bool> updated_marks(const json::Value& pages) {
    std::vector<bool> marks;
    for (const json::Value& page : *at(pages, "pages").if_array()) {
      marks.push_back(at(page, "updated") == json::Value(true));
    }
    return marks;
  }

  testing::TempFolder folders_;
};

// get_project succeeds with a hint here, while the others refuse. mark_project has its own
// message, since a path argument would let it work without an open project.
TEST_F(ProjectTools, WithNoProjectOpenGetProjectAnswersTheHint) {
  EXPECT_EQ(ok("get_project"),
            value_of(R"({"hint": "Ask the user to open a project folder in Corvalen, or call )"
                     R"(open_project.", "open": false})"));
  EXPECT_EQ(refused("mark_project", R"({"pinned": true})"),
            "no project is open: pass the project's path");
  EXPECT_EQ(refused("list_pages"), tools::no_project_message());
  EXPECT_EQ(refused("set_project"), tools::no_project_message());
  EXPECT_TRUE(host_->marks.empty());
}

// The parent folder "new" does not exist beforehand, so creation has to make both levels. The kind
// " HISTORY " is accepted despite its spaces and capitals, and the name comes from the last part
// of the path, apart from the title.
TEST_F(ProjectTools, CreateProjectSetsUpOpensAndMarksThePagesSeen) {
  const std::string root = place("new/History");
  const json::Value answer =
      create("new/History", R"("kind": " HISTORY ", "title": "Rome", "group": "Videos")");
  EXPECT_EQ(at(answer, "open"), json::Value(true));
  EXPECT_EQ(text_at(answer, "root"), root);
  EXPECT_EQ(text_at(answer, "name"), "History");
  EXPECT_EQ(text_at(answer, "title"), "Rome");
  EXPECT_EQ(text_at(answer, "group"), "Videos");
  EXPECT_EQ(at(answer, "setUp"), json::Value(true));
  EXPECT_FALSE(at(answer, "pages").if_array()->empty());
  // Compared with a list of the same length holding only false, so no page may be marked, whatever
  // their number. The check before it keeps an empty list from passing.
  EXPECT_EQ(updated_marks(answer), std::vector<bool>(updated_marks(answer).size(), false));
  EXPECT_EQ(host_->opens, 1);
  // One report that names no path, which differs from no report at all.
  EXPECT_EQ(reports(), Reports{{}});
  EXPECT_EQ(host_->list_changes, 1);

  // Its pages carry no change marks, and get_project lists its first timeline.
  const json::Value pages = ok("list_pages");
  EXPECT_EQ(updated_marks(pages), std::vector<bool>(updated_marks(pages).size(), false));
  const json::Value project = ok("get_project");
  EXPECT_EQ(at(project, "timelines"), value_of(R"(["media/Video"])"));
  EXPECT_EQ(at(project, "recordings"), value_of("[]"));
  EXPECT_EQ(at(project, "root"), json::Value(root));
  EXPECT_EQ(at(project, "pages"), at(pages, "pages"));
  EXPECT_EQ(reports(), Reports{});
}

// A second create on the same folder takes the new title but must not treat the pages as seen, or
// the user would miss the change to the first page.
TEST_F(ProjectTools, CreateProjectOnASetUpFolderKeepsItsMarks) {
  create("Old");
  // A page changed behind the user's back keeps its mark when the project is created again.
  const std::string page =
      text_at(at((*at(ok("list_pages"), "pages").if_array())[0], "entry"), "path");
  put(page, "# Changed\n");
  const json::Value again = create("Old", R"("title": "Renamed")");
  EXPECT_EQ(text_at(again, "title"), "Renamed");
  EXPECT_EQ(updated_marks(ok("list_pages"))[0], true);
}

// The kind is checked late: the folder is made and opened, so opens is 1, but nothing is set up
// inside it and neither a report nor a list change follows. The message quotes the kind as given,
// with its trailing space.
TEST_F(ProjectTools, CreateProjectRefusesAnUnknownKindAfterOpening) {
  EXPECT_EQ(
      refused("create_project", fmt::format(R"({{"path": "{}", "kind": "Opera "}})", place("Odd"))),
      "kind is \"history\" or \"ambient\", not \"Opera \"");
  EXPECT_TRUE(fs::is_directory(place("Odd")));
  EXPECT_EQ(host_->opens, 1);
  EXPECT_FALSE(fs::exists(place("Odd") + "/corvalen"));
  EXPECT_EQ(host_->list_changes, 0);
  EXPECT_EQ(reports(), Reports{});
  EXPECT_EQ(refused("create_project", R"({"path": "relative/x"})"),
            "relative/x is not an absolute path");
  EXPECT_EQ(refused("create_project", "{}"), "\"path\" is required and must be a string");
}

// The text "true" does not count as true, so the missing folder stays missing and opening fails.
// Opening alone sends no report and no list change, unlike create_project.
TEST_F(ProjectTools, OpenProjectCreatesOnlyForTheValueTrue) {
  EXPECT_EQ(
      refused("open_project", fmt::format(R"({{"path": "{}", "create": "true"}})", place("Later"))),
      "cannot open " + place("Later") + ": " + OpenProject::open(place("Later")).error().message);
  EXPECT_FALSE(fs::exists(place("Later")));
  EXPECT_EQ(
      ok("open_project", fmt::format(R"({{"path": "{}", "create": true}})", place("Later"))),
      value_of(fmt::format(R"({{"name": "Later", "open": true, "root": "{}"}})", place("Later"))));
  EXPECT_EQ(host_->opens, 1);
  EXPECT_EQ(reports(), Reports{});
  EXPECT_EQ(host_->list_changes, 0);
}

TEST_F(ProjectTools, ListProjectsSortsAndMarksTheOpenOne) {
  // Given out of order on purpose. The pinned c comes first, then a with activity 5, then b with
  // none. Only c has a path in the temporary folder, as it is opened below.
  host_->listed = {ProjectInfo{.name = "b", .root = "/p/b"},
                   ProjectInfo{.name = "a", .root = "/p/a", .activity = 5},
                   ProjectInfo{.name = "c", .root = place("c"), .pinned = true}};
  const auto open_marks = [&] {
    std::vector<std::pair<std::string, bool>> out;
    const json::Value answer = ok("list_projects");
    for (const json::Value& info : *at(answer, "projects").if_array()) {
      out.emplace_back(text_at(info, "root"), at(info, "open") == json::Value(true));
    }
    return out;
  };
  using Marks = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(open_marks(), (Marks{{place("c"), false}, {"/p/a", false}, {"/p/b", false}}));
  // open_project is called without create, so the folder has to exist first.
  fs::create_directories(place("c"));
  ok("open_project", fmt::format(R"({{"path": "{}"}})", place("c")));
  EXPECT_EQ(open_marks(), (Marks{{place("c"), true}, {"/p/a", false}, {"/p/b", false}}));
  // Each project is its full record with "open" added.
  EXPECT_EQ((*at(ok("list_projects"), "projects").if_array())[1],
            value_of(R"({"activity": 5, "done": false, "name": "a", "open": false,
                         "pinned": false, "root": "/p/a", "setUp": false, "updated": false})"));
}

// Null flags count as not given, and pinned is checked before done, as the row with both wrong
// shows. The row without flags gets the message about the path, so a missing path is refused ahead
// of missing flags.
TEST_F(ProjectTools, MarkProjectChecksItsFlagsBeforeAskingTheHost) {
  fs::create_directories(place("Real"));
  fs::create_symlink(place("Real"), place("Link"));
  host_->listed = {ProjectInfo{.name = "Real", .root = place("Real"), .pinned = true}};
  struct Case {
    std::string_view flags;
    std::string_view message;
  };
  const Case refusals[] = {
      {R"("pinned": null, "done": null)", "say pinned, done or both"},
      {R"("pinned": 1)", "\"pinned\" must be true or false"},
      {R"("pinned": "yes", "done": 3)", "\"pinned\" must be true or false"},
      {R"("done": "true")", "\"done\" must be true or false"},
      {R"("path": 7)", "no project is open: pass the project's path"},
  };
  for (const Case& c : refusals) {
    // A later "path" that is no string leaves no path, and no project is open.
    EXPECT_EQ(
        refused("mark_project", fmt::format(R"({{"path": "{}", {}}})", place("Link"), c.flags)),
        c.message)
        << c.flags;
  }
  EXPECT_TRUE(host_->marks.empty());

  // The path is made canonical; the answer holds the listed record.
  const json::Value marked =
      ok("mark_project", fmt::format(R"({{"path": "{}", "pinned": true}})", place("Link")));
  EXPECT_EQ(text_at(marked, "root"), place("Real"));
  EXPECT_EQ(at(marked, "project"), host_->listed[0].to_value());
  ASSERT_EQ(host_->marks.size(), 1u);
  // The flag that was not given reaches the host as no value, not as false, so that it can leave
  // that mark alone.
  EXPECT_EQ(host_->marks[0], (testing::FakeHost::Mark{place("Real"), true, std::nullopt}));

  // A path that cannot be resolved goes as given; a project not listed answers null.
  EXPECT_EQ(ok("mark_project", R"({"path": "/no/such", "done": false, "pinned": null})"),
            value_of(R"({"project": null, "root": "/no/such"})"));
  EXPECT_EQ(host_->marks.back(), (testing::FakeHost::Mark{"/no/such", std::nullopt, false}));

  // The host's own message comes back to the caller unchanged.
  host_->mark_failure = "/x is not in the project list";
  EXPECT_EQ(refused("mark_project", R"({"path": "/x", "done": true})"),
            "/x is not in the project list");
  EXPECT_EQ(reports(), Reports{});
}

TEST_F(ProjectTools, SetProjectWritesTheManifestAndReportsIt) {
  host_->open_empty_project();
  // The valid title beside the bad "pages" is not written either: the check after these two calls
  // finds no corvalen folder.
  EXPECT_EQ(refused("set_project", R"({"pages": "Video.md", "title": "x"})"),
            "\"pages\" must be a list of names");
  EXPECT_EQ(refused("set_project", R"({"pages": ["a.md", 2]})"),
            "each of \"pages\" must be a file name");
  EXPECT_FALSE(fs::exists(on_disk("corvalen")));

  // Even without arguments the manifest is written, reported and counted as a list change.
  EXPECT_EQ(ok("set_project"), value_of("{}"));
  EXPECT_EQ(reports(), Reports{{"corvalen/project.json"}});
  EXPECT_EQ(host_->list_changes, 1);

  // Replaces the manifest with one holding a key the tool has no argument for. Both "extra" and
  // "pinned" must survive the calls below.
  put("corvalen/project.json", R"({"pinned": true, "extra": [1]})");
  EXPECT_EQ(ok("set_project", R"({"title": " Rome ", "group": "History", "pages": ["b.md",
    "a.md"]})"),
            value_of(R"({"extra": [1], "group": "History", "pages": ["b.md", "a.md"],
                         "pinned": true, "title": "Rome"})"));
  // An empty title or list removes its key, while the group, not mentioned here, keeps its value.
  EXPECT_EQ(ok("set_project", R"({"title": "", "pages": []})"),
            value_of(R"({"extra": [1], "group": "History", "pinned": true})"));
  EXPECT_EQ(reports(), (Reports{{"corvalen/project.json"}, {"corvalen/project.json"}}));

  // A manifest that cannot be parsed is refused and left as it is, so the user's text is not lost.
  put("corvalen/project.json", "{oops");
  EXPECT_TRUE(refused("set_project", R"({"title": "x"})")
                  .starts_with("\"corvalen/project.json\" is not valid JSON ("));
  EXPECT_EQ(content("corvalen/project.json"), "{oops");
  EXPECT_EQ(reports(), Reports{});
  // One for each of the three calls that succeeded; the refused ones add nothing.
  EXPECT_EQ(host_->list_changes, 3);
}

}  // namespace
}  // namespace corvalen
