/*
 * Exercises McpHost against the application built by AppFixture, checking both what each call
 * answers and what it leaves behind. Calls go in through host_, which works on the shared app_.
 * Their effects are then read from shell_, which holds the emitted events and the number of focus
 * requests, or from files on disk. Errors are compared as exact text wherever the wording is
 * predictable, so a reworded message fails here. The order of calls matters within a test, because
 * the event list and the focus count keep growing.
 */
#include "corvalen/mcp_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "corvalen/json.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::EmittedEvent;
using testing::put_file;

class McpHostTest : public AppFixture {
 protected:
  // Built from app_ alone, with no update operation, which is why update_app is refused on this
  // host. AppFixture is the base class, so app_ is already initialized when this member is
  // constructed.
  McpHost host_{app_};
};

TEST_F(McpHostTest, OpenProjectRefusesRelativePaths) {
  // Creation is requested for every path here, so a refusal can only come from the path check and
  // not from a missing folder. "~/Film" counts as relative: the tilde is not expanded to a home
  // folder.
  for (const std::string path : {"", "relative/Film", "./Film", "~/Film"}) {
    auto refused = host_.open_project(path, true);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error(), path + " is not an absolute path");
  }
  // The refusal must come before any side effect: no folder, no current project, no event and no
  // focus request.
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_FALSE(app_->current().has_value());
  EXPECT_TRUE(shell_->events().empty());
  EXPECT_EQ(shell_->focus_count(), 0);
}

TEST_F(McpHostTest, OpenProjectOpensCreatesAndBringsTheWindowForward) {
  // Neither "New" nor "Film" exists yet, so the later successful call has to create the parent
  // folder as well.
  const fs::path missing = places_.path() / "New" / "Film";
  auto refused = host_.open_project(missing.string(), false);
  ASSERT_FALSE(refused.has_value());
  // Only the start of the message is compared, since the part after the colon is not fixed by this
  // test.
  EXPECT_TRUE(refused.error().starts_with("cannot open " + missing.string() + ": "));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(shell_->focus_count(), 0);

  auto created = host_.open_project(missing.string(), true);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->root, missing);
  EXPECT_EQ(host_.project()->root, missing);
  EXPECT_EQ(shell_->focus_count(), 1);

  const fs::path existing = project("Radio");
  ASSERT_TRUE(host_.open_project(existing.string(), true).has_value());
  EXPECT_EQ(host_.project()->root, existing);
  EXPECT_EQ(shell_->focus_count(), 2);

  // A plain file stands where a parent folder would be needed, so creating "Film" below it fails
  // with ENOTDIR whatever rights the user has.
  put_file(places_.path() / "plain", "");
  const std::string under_file = (places_.path() / "plain" / "Film").string();
  EXPECT_EQ(host_.open_project(under_file, true).error(),
            "cannot create " + under_file + ": " + os_error_message(ENOTDIR));
}

TEST_F(McpHostTest, ShowsAndReportsChangesExactlyAsGiven) {
  host_.show("Video", std::string("scene-3"));
  host_.show("corvalen/plan.md", std::nullopt);
  host_.show_full_screen("media/shot.png");
  host_.changed(FsChanged{{"b.md", "a.md", "b.md"}});
  host_.changed(FsChanged{});
  host_.export_progress("Video", 0.25);
  host_.projects_changed();
  // The whole list is compared, so order, duplicates and payload text all count. Paths keep their
  // given order with "b.md" twice, an empty change is still sent, an absent scene leaves out its
  // key, and an event without data carries "null".
  EXPECT_EQ(shell_->events(), (std::vector<EmittedEvent>{
                                  {"show-path", R"({"path":"Video","scene":"scene-3"})"},
                                  {"show-path", R"({"path":"corvalen/plan.md"})"},
                                  {"show-path", R"({"path":"media/shot.png","fullScreen":true})"},
                                  {"fs-changed", R"({"paths":["b.md","a.md","b.md"]})"},
                                  {"fs-changed", R"({"paths":[]})"},
                                  {"export-progress", R"({"path":"Video","fraction":0.25})"},
                                  {"projects-changed", "null"}}));
  // Three matches the two show calls plus the full-screen one; the four notifications must not
  // pull the window forward.
  EXPECT_EQ(shell_->focus_count(), 3);
}

TEST_F(McpHostTest, ReadsAndChangesTheSettings) {
  EXPECT_EQ(host_.settings(), Settings{});
  auto changed = host_.change_settings({{Setting::show_archive, true}});
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(*changed, (Settings{.show_archive = true}));
  EXPECT_EQ(host_.settings(), (Settings{.show_archive = true}));
  EXPECT_EQ(shell_->events_named("settings").size(), 1U);

  const fs::path file = dir() / "settings.json";
  // The literal true is cut short, so the file exists and can be read but does not parse.
  const std::string damaged = "{\"show_archive\": tru}";
  put_file(file, damaged);
  // The parser's own error is spliced in, so this test pins the sentence around it and not the
  // parser's wording.
  const std::string reason =
      file.string() + " is not valid JSON (" + json::parse(damaged).error() + "); fix or delete it";
  EXPECT_EQ(host_.settings().error(),
            "Corvalen couldn't read its settings (settings.json): " + reason);
  // Even an empty change fails while the file is damaged, with the same reason as reading it.
  EXPECT_EQ(host_.change_settings({}).error(), "Corvalen couldn't save its settings: " + reason);
}

TEST_F(McpHostTest, ListsTheRememberedFoldersInListOrder) {
  const fs::path zebra = project("zebra");
  const fs::path alpha = project("Alpha");
  // Saved as zebra, a folder that does not exist, Alpha. The list must come back as Alpha, zebra:
  // the missing folder is dropped and the saved order is not kept.
  app_->save_roots({zebra.string(), "/gone/away", alpha.string()});
  const std::vector<ProjectInfo> listed = host_.projects();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].name, "Alpha");
  EXPECT_EQ(listed[0].root, alpha.string());
  EXPECT_EQ(listed[1].name, "zebra");
  EXPECT_EQ(listed[1].root, zebra.string());
  // Both were first seen just now: each has an activity mark, kept in activity.json.
  EXPECT_TRUE(listed[0].activity.has_value() && listed[1].activity.has_value());
  EXPECT_TRUE(fs::exists(dir() / "activity.json"));
}

TEST_F(McpHostTest, MarksThroughTheApplication) {
  EXPECT_EQ(host_.mark_project("/not/listed", true, {}).error(),
            "/not/listed is not in the project list");
  const fs::path film = project("Film");
  // Opening the folder is what puts it in the project list; without this step the mark would be
  // refused like the path above.
  ASSERT_TRUE(host_.open_project(film.string(), false).has_value());
  ASSERT_TRUE(host_.mark_project(film.string(), true, {}).has_value());
  // Compared byte for byte: two-space indentation, a final newline, and only the mark that was
  // set.
  EXPECT_EQ(testing::file_text(film / "corvalen" / "project.json"), "{\n  \"pinned\": true\n}\n");
}

TEST_F(McpHostTest, UpdatesOnlyThroughTheUpdateOperationItWasGiven) {
  EXPECT_EQ(host_.update_app(UpdateRequest{}).error(),
            "Corvalen can't update itself in this build");

  // Captured by reference in the operation below, so it is declared first and outlives the host
  // that uses it.
  UpdateRequest seen;
  McpHost updating(
      app_, [&seen](const UpdateRequest& request) -> std::expected<json::Value, std::string> {
        seen = request;
        return json::Value("checked");
      });
  const UpdateRequest asked{.source = UpdateSource::ci, .run_id = 7, .check_only = true};
  EXPECT_EQ(updating.update_app(asked), json::Value("checked"));
  EXPECT_EQ(seen, asked);
}

}  // namespace
}  // namespace corvalen
