/*
 * Tests the application host against real folders on disk, a recording window and a counting
 * watcher factory. Opening a project touches several things at once: the current project, the
 * asset root, the watcher, the stored list of roots and the window's events. The tests check that
 * these agree after success, failure and concurrent calls. The settings tests do the same for the
 * settings file, the revision number and the events sent. Expected files are compared as exact
 * text, so a change in formatting or key order fails here as well.
 */
#include "corvalen/app_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "corvalen/json.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::EmittedEvent;
using testing::file_text;
using testing::mode_of;
using testing::put_file;
using testing::roots_file;

// The name is the last component of the root, so a folder /x/Film is announced as "Film" together
// with its full path.
std::string opened_payload(const fs::path& root) {
  return ProjectInfo{.name = root.filename().string(), .root = root.string()}.serialize();
}

using AppHostOpen = AppFixture;

TEST_F(AppHostOpen, OpensAFolderEndToEnd) {
  const fs::path root = project("Film");
  ASSERT_FALSE(app_->current().has_value());

  // Opened by way of corvalen/.. so that the equality checks below hold only if the host stores
  // the normalised path.
  auto opened = app_->open((root / "corvalen" / "..").string());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->root, root);
  EXPECT_EQ(app_->current()->root, root);
  EXPECT_EQ(app_->current()->project, opened->project);
  EXPECT_EQ(app_->require()->root, root);

  EXPECT_EQ(shell_->asset_root(), root);
  EXPECT_EQ(watches_->started, std::vector<fs::path>{root});
  EXPECT_EQ(watches_->alive, 1);
  EXPECT_EQ(projects_file(), roots_file({root.string()}));
  // Only the owner may read or write the list, and only the owner may enter its folder.
  EXPECT_EQ(mode_of(dir() / "projects.json"), 0600U);
  EXPECT_EQ(mode_of(dir()), 0700U);
  // New to the list: its pages were marked seen before the window heard of it.
  EXPECT_FALSE(has_change_marks(root));
  EXPECT_EQ(shell_->events(),
            (std::vector<EmittedEvent>{{"project-opened", opened_payload(root)}}));
}

TEST_F(AppHostOpen, ReopeningAKnownFolderMovesItFirstWithoutMarkingItSeen) {
  const fs::path film = project("Film");
  const fs::path radio = project("Radio");
  ASSERT_TRUE(app_->open(film.string()).has_value());
  ASSERT_TRUE(app_->open(radio.string()).has_value());
  EXPECT_EQ(projects_file(), roots_file({radio.string(), film.string()}));

  // Changes the page after Film was listed. Film is already known, so opening it must leave the
  // change visible; only a root new to the list has its pages marked seen.
  put_file(film / "corvalen" / "overview.md", "# Plan, changed\n");
  ASSERT_TRUE(app_->open(film.string()).has_value());
  EXPECT_EQ(projects_file(), roots_file({film.string(), radio.string()}));
  EXPECT_TRUE(has_change_marks(film));
  EXPECT_EQ(shell_->asset_root(), film);

  // Opening the open project again still replaces its watcher and tells the window again.
  ASSERT_TRUE(app_->open(film.string()).has_value());
  // Each of the four opens started a watcher, yet one is alive, so each earlier one was released.
  EXPECT_EQ(watches_->started, (std::vector<fs::path>{film, radio, film, film}));
  EXPECT_EQ(watches_->alive, 1);
  EXPECT_EQ(shell_->events_named("project-opened").size(), 4U);
  EXPECT_EQ(projects_file(), roots_file({film.string(), radio.string()}));
}

// The list starts full with /gone/0 to /gone/499. Opening one more puts it first and pushes
// /gone/499 off the end. The other roots stay although their folders do not exist.
TEST_F(AppHostOpen, KeepsAtMostFiveHundredRoots) {
  std::vector<std::string> roots;
  for (int i = 0; i < 500; ++i) {
    roots.push_back("/gone/" + std::to_string(i));
  }
  app_->save_roots(roots);
  const fs::path fresh = project("Fresh");
  ASSERT_TRUE(app_->open(fresh.string()).has_value());
  std::vector<std::string> expected = roots;
  expected.insert(expected.begin(), fresh.string());
  expected.pop_back();
  EXPECT_EQ(app_->roots(), expected);

  // A longer list written by hand is read whole.
  roots.push_back("/gone/500");
  // Neither saving nor reading trims the list: all 501 entries come back, so the limit is applied
  // when a project is opened.
  app_->save_roots(roots);
  EXPECT_EQ(app_->roots().size(), 501U);
}

// A project is open beforehand, so that every part of the state has a value a failed open could
// spoil.
TEST_F(AppHostOpen, AFailedOpenChangesNothing) {
  const fs::path film = project("Film");
  ASSERT_TRUE(app_->open(film.string()).has_value());
  shell_->clear_events();
  const std::string listed = projects_file();

  put_file(places_.path() / "notes.txt", "text");
  const std::string cases[] = {(places_.path() / "notes.txt").string(),
                               (places_.path() / "missing").string(), ""};
  for (const std::string& path : cases) {
    auto opened = app_->open(path);
    ASSERT_FALSE(opened.has_value()) << path;
    // Only the start of the message is fixed here; the reason after the colon is left open.
    EXPECT_TRUE(opened.error().starts_with("cannot open " + path + ": ")) << opened.error();
  }
  // This failure comes later than the ones above: Radio is a valid folder, but the window refuses
  // it as asset root. The host's own message is not put in front of the refusal.
  shell_->fail_asset_root("the asset scope refused the folder");
  auto refused = app_->open(project("Radio").string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the asset scope refused the folder");

  EXPECT_EQ(app_->current()->root, film);
  EXPECT_EQ(shell_->asset_root(), film);
  // Radio is absent, so no watcher was started for the refused project.
  EXPECT_EQ(watches_->started, std::vector<fs::path>{film});
  EXPECT_EQ(watches_->alive, 1);
  EXPECT_EQ(projects_file(), listed);
  EXPECT_TRUE(shell_->events().empty());
}

// The watcher and the window's event are both optional: a null watch and a failing emit must not
// turn a good open into an error.
TEST_F(AppHostOpen, OpensWithoutAWatcherOrAWindowThatHears) {
  watches_->fail = true;
  shell_->fail_emits("the window is gone");
  const fs::path film = project("Film");
  ASSERT_TRUE(app_->open(film.string()).has_value());
  EXPECT_EQ(app_->current()->root, film);
  EXPECT_EQ(watches_->alive, 0);
  // The recording window keeps the event even though the emit failed, which shows that the host
  // did try.
  EXPECT_EQ(shell_->events_named("project-opened").size(), 1U);
}

TEST_F(AppHostOpen, RequireAnswersWhenNothingIsOpen) {
  EXPECT_EQ(app_->require().error(), "no project is open");
}

using AppHostRoots = AppFixture;

TEST_F(AppHostRoots, WithNoListAtAllTheFirstReadWritesAnEmptyOne) {
  EXPECT_EQ(app_->roots(), std::vector<std::string>{});
  EXPECT_EQ(projects_file(), "[]");
  EXPECT_EQ(mode_of(dir() / "projects.json"), 0600U);
}

// When projects.json cannot be used, the list is taken from recent.json. An entry whose folder is
// gone is carried over too.
TEST_F(AppHostRoots, AMissingOrDamagedListIsReplacedByTheOldOne) {
  const fs::path film = project("Film");
  const std::string old_list = roots_file({film.string(), "/gone/away"});
  put_file(dir() / "recent.json", old_list);
  // The null pointer stands for a missing file. Among the others are an object in place of a list,
  // a list with a number in it, a trailing comma and a byte that is not valid UTF-8. One bad entry
  // rejects the whole list.
  const char* damaged[] = {nullptr, "{}", "[1, \"/a\"]", "[\"/a\",]", "", "[\"\xff\"]"};
  for (const char* text : damaged) {
    // The round before left a good projects.json behind, which would hide the case under test.
    fs::remove(dir() / "projects.json");
    if (text != nullptr) {
      put_file(dir() / "projects.json", text);
    }
    EXPECT_EQ(app_->roots(), (std::vector<std::string>{film.string(), "/gone/away"}))
        << (text != nullptr ? text : "missing");
    EXPECT_EQ(projects_file(), old_list);
  }
  // The old list is only read, never changed or removed, which is also what lets each round start
  // from it.
  EXPECT_EQ(file_text(dir() / "recent.json"), old_list);
  // The projects that came over start without change marks.
  EXPECT_FALSE(has_change_marks(film));
}

// Reading does not sort, drop duplicates or check that the folders exist.
TEST_F(AppHostRoots, ReadsTheListAsItIsWithWhiteSpaceAround) {
  put_file(dir() / "projects.json", " \n[\"/b\", \"/a\", \"/b\"]\n\n");
  EXPECT_EQ(app_->roots(), (std::vector<std::string>{"/b", "/a", "/b"}));
}

TEST_F(AppHostRoots, ForgettingDropsEveryEqualEntryAndLeavesTheProjectOpen) {
  const fs::path film = project("Film");
  ASSERT_TRUE(app_->open(film.string()).has_value());
  // Entries are compared as text, not as paths: forgetting "/a" removes both copies of it but
  // leaves "/a/" in place.
  app_->save_roots({"/a", film.string(), "/a", "/a/"});
  app_->forget("/a");
  EXPECT_EQ(projects_file(), roots_file({film.string(), "/a/"}));
  app_->forget("/not/listed");
  EXPECT_EQ(projects_file(), roots_file({film.string(), "/a/"}));
  app_->forget(film.string());
  // Forgetting edits the list alone; the open project is still there after its root is gone from
  // the list.
  EXPECT_EQ(app_->current()->root, film);
  EXPECT_EQ(app_->roots(), std::vector<std::string>{"/a/"});
}

// Each open reads the list, adds a root and writes it back. If two opens could overlap in that,
// one root would be lost and fewer than eight would remain.
TEST_F(AppHostRoots, ConcurrentOpensLoseNoRoot) {
  std::vector<fs::path> folders;
  for (int i = 0; i < 8; ++i) {
    folders.push_back(project("P" + std::to_string(i)));
  }
  std::vector<std::thread> threads;
  for (const fs::path& folder : folders) {
    threads.emplace_back([this, folder] { ASSERT_TRUE(app_->open(folder.string())); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::vector<std::string> roots = app_->roots();
  // The threads finish in no fixed order, so the list is sorted. The expected list is in order
  // already because the names run from P0 to P7; a P10 would sort before P2.
  std::sort(roots.begin(), roots.end());
  std::vector<std::string> expected;
  for (const fs::path& folder : folders) {
    expected.push_back(folder.string());
  }
  EXPECT_EQ(roots, expected);
  // The last one announced is the one open, with the asset root and the watcher its own.
  const auto announced = shell_->events_named("project-opened");
  ASSERT_EQ(announced.size(), 8U);
  // Whichever open came last, its event, asset root, watcher and place in the list must all name
  // the same folder. A mix would mean that two opens ran through each other.
  const fs::path open_root = app_->current()->root;
  EXPECT_EQ(announced.back().payload, opened_payload(open_root));
  EXPECT_EQ(shell_->asset_root(), open_root);
  EXPECT_EQ(watches_->started.back(), open_root);
  EXPECT_EQ(app_->roots().front(), open_root.string());
}

using AppHostWindow = AppFixture;

TEST_F(AppHostWindow, SendsTheStatusProgressAndFocus) {
  EXPECT_EQ(app_->mcp(), McpStatus{});
  const McpStatus up{.listening = true, .url = "http://127.0.0.1:47130/mcp", .token = "t"};
  app_->set_mcp(up);
  EXPECT_EQ(app_->mcp(), up);
  // The fraction is sent as a JSON number that keeps its decimal point, so a finished export reads
  // 1.0 and not 1.
  app_->export_progress("Video", 0.5);
  app_->export_progress("Video", 1.0);
  app_->focus();
  EXPECT_EQ(shell_->events(),
            (std::vector<EmittedEvent>{{"mcp-status", up.serialize()},
                                       {"export-progress", R"({"path":"Video","fraction":0.5})"},
                                       {"export-progress", R"({"path":"Video","fraction":1.0})"}}));
  // Focus is a call on the window and not an event, so it is missing from the list above and
  // counted here.
  EXPECT_EQ(shell_->focus_count(), 1);

  // The status is kept even when the window cannot be told about it.
  shell_->fail_emits("gone");
  app_->set_mcp(McpStatus{.error = "address in use"});
  EXPECT_EQ(app_->mcp().error, "address in use");
}

using AppHostSettings = AppFixture;

TEST_F(AppHostSettings, AFirstChangeWritesAllThreeAndCountsEveryCall) {
  const fs::path file = dir() / "settings.json";
  // An empty change still creates the missing file, with all three settings at their defaults.
  auto first = app_->change_settings({});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->settings, Settings{});
  EXPECT_EQ(file_text(file),
            "{\n  \"group_projects\": false,\n  \"show_archive\": false,\n"
            "  \"show_hidden_files\": false\n}\n");
  EXPECT_EQ(mode_of(file), 0600U);

  // Nothing changes: nothing is written, yet the revision rises and the window hears of it.
  put_file(file, R"({"show_archive":false,"group_projects":false})");
  auto same = app_->change_settings({{Setting::show_archive, false}});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->revision, first->revision + 1);
  EXPECT_EQ(file_text(file), R"({"show_archive":false,"group_projects":false})");

  auto next = app_->change_settings({{Setting::show_hidden_files, true}});
  ASSERT_TRUE(next.has_value());
  // Three calls give three revisions in a row, although the second changed no value.
  EXPECT_EQ(next->revision, first->revision + 2);
  EXPECT_TRUE(next->settings.show_hidden_files);
  EXPECT_EQ(shell_->events(), (std::vector<EmittedEvent>{{"settings", first->serialize()},
                                                         {"settings", same->serialize()},
                                                         {"settings", next->serialize()}}));
}

TEST_F(AppHostSettings, KeepsUnknownKeysAndReplacesNonBooleans) {
  const fs::path file = dir() / "settings.json";
  // "yes" is not a boolean, so show_archive falls back to false. The keys zoom and a mean nothing
  // to the host but must survive the rewrite, which sorts the keys and indents by two spaces.
  put_file(file, R"({"zoom": {"level": 2}, "show_archive": "yes", "a": null})");
  auto saved = app_->change_settings({{Setting::group_projects, true}});
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->settings,
            (Settings{.group_projects = true, .show_hidden_files = false, .show_archive = false}));
  EXPECT_EQ(file_text(file),
            "{\n  \"a\": null,\n  \"group_projects\": true,\n  \"show_archive\": false,\n"
            "  \"show_hidden_files\": false,\n  \"zoom\": {\n    \"level\": 2\n  }\n}\n");
}

TEST_F(AppHostSettings, ADamagedFileIsNeverOverwritten) {
  const fs::path file = dir() / "settings.json";
  auto before = app_->change_settings({});
  ASSERT_TRUE(before.has_value());
  shell_->clear_events();
  const std::string damaged = "{\"show_archive\": true,}";
  put_file(file, damaged);
  auto refused = app_->change_settings({{Setting::show_archive, false}});
  ASSERT_FALSE(refused.has_value());
  // The parser's own message is part of the error, so the test asks the parser for it instead of
  // fixing its wording.
  EXPECT_EQ(refused.error(), "Corvalen couldn't save its settings: " + file.string() +
                                 " is not valid JSON (" + json::parse(damaged).error() +
                                 "); fix or delete it");
  put_file(dir() / "other", "");
  // Valid JSON of the wrong kind gets its own message, and is left as it was just like broken
  // text.
  put_file(file, "[]");
  EXPECT_EQ(app_->change_settings({}).error(),
            "Corvalen couldn't save its settings: " + file.string() +
                " is not a JSON object; fix or delete it");
  EXPECT_EQ(file_text(file), "[]");
  EXPECT_TRUE(shell_->events().empty());

  fs::remove(file);
  auto after = app_->change_settings({});
  ASSERT_TRUE(after.has_value());
  // The two refused changes used up no revision, and removing the file is enough to make saving
  // work again.
  EXPECT_EQ(after->revision, before->revision + 1);
}

TEST_F(AppHostSettings, ConcurrentChangesAreSeenInTheOrderTheyWereMade) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      for (int j = 0; j < 10; ++j) {
        // Half the threads begin with true and half with false, and each alternates. The final
        // value therefore depends on the order of the calls and can only be checked against the
        // last event.
        ASSERT_TRUE(app_->change_settings({{Setting::show_archive, (i + j) % 2 == 0}}));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::uint64_t last = 0;
  const auto events = shell_->events_named("settings");
  // Eight threads with ten changes each.
  ASSERT_EQ(events.size(), 80U);
  for (const EmittedEvent& event : events) {
    const json::Value saved = json::parse(event.payload).value();
    const std::uint64_t revision = *saved.if_object()->find("revision")->if_u64();
    // Strictly rising in the order received, so an event is never overtaken by a later change and
    // no revision is used twice.
    EXPECT_GT(revision, last);
    last = revision;
  }
  // The file holds what the last change said.
  const json::Value last_saved = json::parse(events.back().payload).value();
  const bool archive =
      *last_saved.if_object()->find("settings")->if_object()->find("show_archive")->if_bool();
  // The [0] reads through the pointer that if_bool() returns, as the star does above. A write that
  // landed out of order would leave a different value here than the last event holds.
  EXPECT_EQ(json::parse(file_text(dir() / "settings.json"))
                .value()
                .if_object()
                ->find("show_archive")
                ->if_bool()[0],
            archive);
}

}  // namespace
}  // namespace corvalen
