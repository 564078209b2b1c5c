/*
 * Calls the timeline tools by name on a project that already holds an empty timeline, and checks
 * the answers, error texts, files, change reports and undo steps. Fixture helpers add the
 * timeline's name to the arguments, so a test writes only what differs. Reports pile up in the
 * host until reports() reads and clears them, which is why tests call it after their setup and
 * count only what follows. Undo history isn't cleared that way, so an undo count also includes the
 * edits made during setup.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvalen/project.hpp"
#include "temp_folder.hpp"
#include "tools_calls.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::text_at;
using testing::value_of;
using Reports = std::vector<std::vector<std::string>>;

// A picture of one red pixel, as a data URL.
constexpr std::string_view pixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQ"
    "DwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

class TimelineTools : public testing::ToolTest {
 protected:
  // Each test starts with "Cut" in place and its creation report already taken. Creating the
  // timeline is no undo step, so a test's undo count holds only its own edits.
  TimelineTools() {
    ok("create_timeline", R"({"name": "Cut"})");
    reports();
  }

  // A call on the timeline "Cut" with more arguments.
  json::Value on_cut(std::string_view tool, std::string_view arguments = "") {
    return ok(tool, with_cut(arguments));
  }
  std::string refused_on_cut(std::string_view tool, std::string_view arguments = "") {
    return refused(tool, with_cut(arguments));
  }
  // The comma is left out when there are no arguments, so both forms are valid JSON: an empty
  // string gives {"timeline": "Cut"}, and "duration": 1 gives {"timeline": "Cut", "duration": 1}.
  static std::string with_cut(std::string_view arguments) {
    return fmt::format(R"({{"timeline": "Cut"{}{}}})", arguments.empty() ? "" : ", ", arguments);
  }

  // Adds one scene with one part "Visuals" and answers the part's id.
  std::string scene_with_part() {
    const json::Value added =
        on_cut("add_scene", R"("duration": 2, "parts": [{"name": "Visuals"}])");
    return text_at((*at(at(added, "scene"), "parts").if_array())[0], "id");
  }

  // How many steps undo can take, taking them all.
  int undo_all() {
    int steps = 0;
    // Calls the tool directly, because ok() expects success and the loop has to run into an error
    // to end. With five edits, five calls pass and the sixth is refused, giving 5. Any error ends
    // the count, and the timeline is left without the edits, so later steps can't rely on its
    // scenes.
    while (!tools::call(host_, "undo_timeline", testing::object_of(with_cut("")))
                .if_object()
                ->find("isError")
                ->if_bool()[0]) {
      ++steps;
    }
    return steps;
  }

  // Source pictures lie here, apart from the project, so one that turns up under the project's
  // media folder must have been copied there.
  testing::TempFolder outside_;
};

TEST_F(TimelineTools, CreateTimelineMakesItsFolderBeforeReadingTheName) {
  // A folder of spaces counts as the project folder itself. The fixture already took "Cut" there,
  // so the trimmed name gets a number instead of being refused.
  const json::Value created = ok("create_timeline", R"({"folder": "   ", "name": " Cut "})");
  EXPECT_EQ(created, value_of(fmt::format(
                         R"({{"duration": 0.0, "id": "{}", "scenes": [], "timeline": "Cut 2"}})",
                         project().load_timeline("Cut 2").value().id)));
  EXPECT_EQ(reports(), Reports{{"Cut 2"}});
  EXPECT_EQ(text_at(ok("create_timeline", R"({"folder": "a//b", "name": "Film"})"), "timeline"),
            "a/b/Film");
  EXPECT_EQ(reports(), Reports{{"a/b/Film"}});

  // The folder is made before the name is read, so this refused call still leaves x/y behind.
  // create_recording behaves differently and leaves no folder when one of its lines is refused.
  EXPECT_EQ(refused("create_timeline", R"({"folder": "x/y"})"),
            "\"name\" is required and must be a string");
  EXPECT_TRUE(fs::is_directory(on_disk("x/y")));
  EXPECT_EQ(refused("create_timeline", R"({"folder": "../x", "name": "Film"})"),
            "\"../x\" leaves the project folder");
  EXPECT_EQ(reports(), Reports{});
  // x/y is missing from the list because it is a folder without a timeline in it.
  EXPECT_EQ(ok("list_timelines"), value_of(R"({"timelines": ["Cut", "Cut 2", "a/b/Film"]})"));
}

TEST_F(TimelineTools, SummariesCountDurationsAndStartsFromZero) {
  // The stored start of 99 is there to be ignored, since starts are computed. A duration of -1 is
  // answered as it stands but adds nothing to the sums: the third scene starts at 2 + 0 = 2, and
  // the total is 2 + 0 + 3.5 = 5.5. The unknown key "mood" must come through unchanged.
  put("Cut/metadata.json", R"({"type": "timeline", "version": 4, "id": "timeline-0000abcd",
    "scenes": [
      {"id": "scene-1", "title": "Open", "duration": 2, "parts": [], "mood": "calm", "start": 99},
      {"id": "scene-2", "script": "Words", "notes": "n", "duration": -1, "parts": [
        {"id": "part-1", "name": "Voice", "continues": true, "options": []}]},
      {"id": "scene-3", "duration": 3.5, "parts": []}]})");
  const json::Value expected = value_of(R"({"duration": 5.5, "id": "timeline-0000abcd",
    "scenes": [
      {"duration": 2.0, "id": "scene-1", "mood": "calm", "parts": [], "start": 0.0, "title": "Open"},
      {"duration": -1.0, "id": "scene-2", "notes": "n", "script": "Words", "start": 2.0, "parts": [
        {"continues": true, "id": "part-1", "name": "Voice", "options": []}]},
      {"duration": 3.5, "id": "scene-3", "parts": [], "start": 2.0}],
    "timeline": "Cut"})");
  EXPECT_EQ(on_cut("get_timeline"), expected);
  EXPECT_EQ(ok("get_timeline", R"({"timeline": "./Cut/metadata.json"})"), expected);
  // The answer's text is the summary with its keys in byte order.
  const std::string text = *(*tools::call(host_, "get_timeline", testing::object_of(with_cut("")))
                                  .if_object()
                                  ->find("content")
                                  ->if_array())[0]
                                .if_object()
                                ->find("text")
                                ->if_string();
  EXPECT_LT(text.find("\"duration\""), text.find("\"id\""));
  // Searching for the id together with the start of its value finds the timeline's own id and not
  // a scene's. The last "scenes" and "timeline" are compared below for the same top-level order.
  EXPECT_LT(text.find("\"id\": \"timeline"), text.find("\"scenes\""));
  EXPECT_LT(text.rfind("\"scenes\""), text.rfind("\"timeline\""));

  // The folder exists but has no metadata.json, so the error says it is no timeline, not that it
  // is missing.
  put("Plain/notes.md");
  EXPECT_EQ(refused("get_timeline", R"({"timeline": "Plain"})"), "\"Plain\" is not a timeline");
  EXPECT_EQ(refused("get_timeline", R"({"timeline": "Gone"})"), "\"Gone\" does not exist");
  EXPECT_EQ(refused("get_timeline"), "\"timeline\" is required and must be a string");
  EXPECT_EQ(reports(), Reports{});
}

TEST_F(TimelineTools, ScenesArriveAsOneBatch) {
  const fs::path picture = outside_.path() / "still.png";
  testing::put_file(picture, "png bytes");
  // The batch mixes both kinds of source, a data URL and a file path. Arguments are spelled
  // trim_start while the summary answers trimStart, and the total is 1.5 + 2 = 3.5.
  const json::Value added =
      on_cut("add_scenes", fmt::format(R"("scenes": [
        {{"title": "One", "duration": 1.5, "parts": [{{"name": "Visuals",
          "options": [{{"source": "{}", "label": "dot"}}, {{"source": "{}"}}]}}]}},
        {{"duration": 2, "parts": [{{"name": "Visuals", "trim_start": 0.5,
          "options": [{{"source": "{}"}}]}}]}}])",
                                       pixel, picture.string(), picture.string()));
  EXPECT_EQ(at(added, "duration"), json::Value(3.5));
  EXPECT_EQ(at(added, "timeline"), json::Value("Cut"));
  EXPECT_EQ(at(added, "sceneIds"), value_of(R"(["scene-1", "scene-2"])"));
  EXPECT_EQ(reports(), Reports{{"Cut"}});

  const json::Value summary = on_cut("get_timeline");
  const json::Array& scenes = *at(summary, "scenes").if_array();
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(at(scenes[1], "start"), json::Value(1.5));
  const json::Value& first = (*at(scenes[0], "parts").if_array())[0];
  const json::Array& options = *at(first, "options").if_array();
  ASSERT_EQ(options.size(), 2u);
  // No option asked to be selected, so the first one added to the part is.
  EXPECT_EQ(at(first, "selectedOptionId"), at(options[0], "id"));
  EXPECT_EQ(at(options[0], "label"), json::Value("dot"));
  const std::string media = text_at(options[1], "path");
  // The picture lay outside the project, so its path in the answer is a copy filed under the
  // timeline's media folder by part id.
  EXPECT_TRUE(media.starts_with("Cut/media/" + text_at(first, "id") + "/")) << media;
  EXPECT_EQ(content(media), "png bytes");
  EXPECT_EQ(at((*at(scenes[1], "parts").if_array())[0], "trimStart"), json::Value(0.5));

  // One undo step takes the whole batch back.
  const std::string id = project().load_timeline("Cut").value().id;
  EXPECT_EQ(on_cut("undo_timeline"),
            value_of(fmt::format(
                R"({{"duration": 0.0, "id": "{}", "scenes": [], "timeline": "Cut"}})", id)));
  // Redo must bring back equal scenes, including their ids and media paths, not newly numbered
  // ones.
  EXPECT_EQ(at(on_cut("redo_timeline"), "scenes"), at(summary, "scenes"));
  EXPECT_EQ(reports(), (Reports{{"Cut"}, {"Cut"}}));
}

TEST_F(TimelineTools, AFailingBatchAddsNothing) {
  // This earlier edit gives the undo count something to find: it must be the only step left after
  // the refused batches.
  on_cut("add_scene", R"("duration": 1)");
  reports();
  const auto before = tree();
  // The first scene is good and has a picture to import, and the fault comes only in the third.
  // The tree comparison below therefore also shows that no media file of the first scene stays
  // behind.
  EXPECT_EQ(refused_on_cut("add_scenes", fmt::format(R"("scenes": [
    {{"parts": [{{"name": "Visuals", "options": [{{"source": "{}"}}]}}]}},
    {{"duration": 2}},
    {{"parts": [{{"name": "Visuals", "options": [{{"source": "missing/shot.png"}}]}}]}}])",
                                                     pixel)),
            "scenes[2]: \"missing/shot.png\" does not exist; nothing was added");
  EXPECT_EQ(refused_on_cut("add_scene",
                           R"("parts": [{"name": "V", "options": [{"source": "missing.png"}]}])"),
            "\"missing.png\" does not exist; nothing was added");
  // Only the ending is compared, so the reason given for refusing a duration of 0.1 is left open.
  EXPECT_EQ(refused_on_cut("add_scene", R"("duration": 0.1)").ends_with("; nothing was added"),
            true);
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(reports(), Reports{});
  EXPECT_EQ(undo_all(), 1);

  // Readers refuse before the batch starts, in their own words.
  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  // These errors lack the "nothing was added" ending, because the arguments are refused while
  // being read. The scene's position is still given, counted from zero.
  const Case cases[] = {
      {R"("scenes": [])", "\"scenes\" is required and must be a list of scenes"},
      {R"("scenes": [{}, 3])", "scenes[1] must be an object"},
      {R"("scenes": [{}, {"parts": [{"name": " "}]}])",
       "scenes[1]: each part needs a \"name\", e.g. \"Visuals\" or \"Narration\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refused_on_cut("add_scenes", c.arguments), c.message) << c.arguments;
  }
  // "scenes" is wrong here as well, yet the error is about the timeline, so the timeline is looked
  // up first.
  EXPECT_EQ(refused("add_scenes", R"({"timeline": "Nope", "scenes": 1})"),
            "\"Nope\" does not exist");
}

TEST_F(TimelineTools, AddSceneAnswersTheNewScene) {
  // A duration that is no number falls back to 4 seconds, and an index of 5 in an empty timeline
  // still adds the scene. The spaces around the part's name are dropped.
  EXPECT_EQ(on_cut("add_scene", R"("title": "Intro", "duration": "long", "index": 5,
                                   "parts": [{"name": " Visuals ", "continues": true}])"),
            value_of(R"({"scene": {"duration": 4.0, "id": "scene-1", "start": 0.0,
              "title": "Intro", "parts": [{"continues": true, "id": "part-1",
              "name": "Visuals", "options": []}]}, "sceneId": "scene-1"})"));
  EXPECT_EQ(reports(), Reports{{"Cut"}});
}

TEST_F(TimelineTools, AddPartMakesOneEditPerOption) {
  on_cut("add_scene", R"("duration": 2)");
  reports();
  const json::Value added = on_cut("add_part", fmt::format(R"("scene_id": "scene-1",
    "name": "Visuals", "options": [{{"source": "{0}"}}, {{"source": "{0}", "model": "m"}},
    {{"source": "{0}", "prompt": "p"}}])",
                                                           pixel));
  EXPECT_EQ(at(added, "partId"), json::Value("part-1"));
  const json::Value& part = at(added, "part");
  EXPECT_EQ(at(part, "sceneId"), json::Value("scene-1"));
  const json::Array& options = *at(part, "options").if_array();
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(at(part, "selectedOptionId"), at(options[0], "id"));
  EXPECT_EQ(at(options[1], "model"), json::Value("m"));
  // Four reports: one for the part and one for each of its three options.
  EXPECT_EQ(reports(), Reports(4, {"Cut"}));
  // The same four edits plus the add_scene from the setup, whose report was cleared but whose undo
  // step remains.
  EXPECT_EQ(undo_all(), 5);
}

TEST_F(TimelineTools, AddPartKeepsWhatWasAddedBeforeAFailingOption) {
  on_cut("add_scene", R"("duration": 2)");
  reports();
  // Unlike add_scenes, this tool doesn't take its work back. The missing source is noticed only
  // when the second option's turn comes, after the part and the first option have been saved, so
  // the message doesn't claim that nothing was added.
  EXPECT_EQ(refused_on_cut("add_part", fmt::format(R"("scene_id": "scene-1", "name": "V",
    "options": [{{"source": "{}"}}, {{"label": "no source"}}])",
                                                   pixel)),
            "\"source\" is required and must be a string");
  const json::Value kept = on_cut("get_timeline");
  const json::Array& parts = *at((*at(kept, "scenes").if_array())[0], "parts").if_array();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(at(parts[0], "options").if_array()->size(), 1u);
  EXPECT_EQ(reports(), Reports(2, {"Cut"}));

  // The argument reads come in their order, the options first.
  EXPECT_EQ(refused_on_cut("add_part", R"("options": 5)"), "\"options\" must be a list");
  // An entry that is no object is refused before the part is made, even though an entry without a
  // source is not. The empty reports at the end of the test show that none of these calls changed
  // anything.
  EXPECT_EQ(refused_on_cut("add_part", R"("options": [3], "scene_id": "scene-1")"),
            "each of \"options\" must be an object with a source");
  EXPECT_EQ(refused_on_cut("add_part", R"("name": "V")"),
            "\"scene_id\" is required and must be a string");
  EXPECT_EQ(refused_on_cut("add_part", R"("scene_id": "scene-1", "name": "  ")"),
            "each part needs a \"name\", e.g. \"Visuals\" or \"Narration\"");
  EXPECT_EQ(refused_on_cut("add_part", R"("scene_id": "scene-7", "name": "V")"),
            "there is no scene \"scene-7\" in this timeline");
  EXPECT_EQ(reports(), Reports{});
}

TEST_F(TimelineTools, MediaOptionsAreImportedAddedSelectedAndRemoved) {
  const std::string part = scene_with_part();
  reports();
  const auto before = tree();
  // The source is usable but the part is unknown. The unchanged tree shows that the picture isn't
  // left in the project when its part can't be found.
  EXPECT_EQ(refused_on_cut("add_media_option", fmt::format(R"("part_id": "part-9",
    "source": "{}")",
                                                           pixel)),
            "there is no part \"part-9\" in this timeline");
  EXPECT_EQ(refused_on_cut("add_media_option", R"("part_id": "part-1")"),
            "\"source\" is required and must be a string");
  EXPECT_EQ(tree(), before);

  const json::Value first =
      on_cut("add_media_option",
             fmt::format(R"("part_id": "{}", "source": "{}", "label": "a")", part, pixel));
  // The part already has a selected option, so "select": true is needed for the new one to take
  // its place.
  const json::Value second =
      on_cut("add_media_option",
             fmt::format(R"("part_id": "{}", "source": "{}", "select": true)", part, pixel));
  EXPECT_EQ(at(at(second, "part"), "selectedOptionId"), at(second, "optionId"));
  EXPECT_TRUE(text_at(second, "path").starts_with("Cut/media/" + part + "/"));
  EXPECT_TRUE(fs::is_regular_file(on_disk(text_at(second, "path"))));

  const json::Value selected = on_cut(
      "select_media_option",
      fmt::format(R"("part_id": "{}", "option_id": "{}")", part, text_at(first, "optionId")));
  EXPECT_EQ(at(at(selected, "part"), "selectedOptionId"), at(first, "optionId"));
  // The option being removed is the selected one. Only the number of options left is checked, not
  // which one is selected afterwards.
  const json::Value removed = on_cut(
      "remove_media_option",
      fmt::format(R"("part_id": "{}", "option_id": "{}")", part, text_at(first, "optionId")));
  EXPECT_EQ(at(at(removed, "part"), "options").if_array()->size(), 1u);
  // The option's file stays in the part's media folder.
  EXPECT_TRUE(fs::is_regular_file(on_disk(text_at(first, "path"))));
  EXPECT_EQ(refused_on_cut("select_media_option", R"("part_id": "part-1")"),
            "\"option_id\" is required and must be a string");
  // Two additions, one selection and one removal; the refused calls don't count.
  EXPECT_EQ(reports(), Reports(4, {"Cut"}));
}

TEST_F(TimelineTools, ScenesAndPartsAreUpdatedMovedAndRemoved) {
  on_cut("add_scenes", R"("scenes": [{"title": "A", "parts": [{"name": "V"}, {"name": "W"}]},
                                     {"title": "B"}])");
  reports();
  // These calls also leave out scene_id and still get the index error, so the index is read first.
  // move_line does it the other way round.
  for (std::string_view index : {R"("index": -1)", R"("index": 1.5)", R"("index": "2")", ""}) {
    EXPECT_EQ(refused_on_cut("move_scene", index),
              "\"index\" is required and must be a whole number")
        << index;
  }
  const json::Value moved = on_cut("move_scene", R"("index": 1, "scene_id": "scene-1")");
  EXPECT_EQ(text_at((*at(moved, "scenes").if_array())[1], "title"), "A");
  // Scene B now comes first with the default duration of 4, so A starts at 4.
  EXPECT_EQ(at((*at(moved, "scenes").if_array())[1], "start"), json::Value(4.0));

  EXPECT_EQ(on_cut("update_scene", R"("scene_id": "scene-2", "notes": "n", "duration": 1)"),
            value_of(R"({"scene": {"duration": 1.0, "id": "scene-2", "notes": "n", "parts": [],
                                   "start": 0.0, "title": "B"}})"));

  // A continues that is no boolean leaves the flag; an index moves the part in a second edit.
  const json::Value updated =
      on_cut("update_part", R"("part_id": "part-1", "continues": "true", "name": "Pictures",
                               "trim_start": 1.5, "index": 1)");
  EXPECT_EQ(updated, value_of(R"({"part": {"id": "part-1", "name": "Pictures", "options": [],
                                           "sceneId": "scene-1", "trimStart": 1.5}})"));
  // The answer of update_part doesn't show the part's place, so the move is checked in the
  // timeline: part-1 now comes after part-2.
  EXPECT_EQ(
      text_at((*at((*at(on_cut("get_timeline"), "scenes").if_array())[1], "parts").if_array())[1],
              "id"),
      "part-1");
  EXPECT_EQ(at(at(on_cut("update_part", R"("part_id": "part-1", "continues": true)"), "part"),
               "continues"),
            json::Value(true));
  EXPECT_EQ(on_cut("remove_part", R"("part_id": "part-2")"), value_of(R"({"removed": true})"));
  EXPECT_EQ(on_cut("remove_scene", R"("scene_id": "scene-2")"), value_of(R"({"removed": true})"));
  EXPECT_EQ(refused_on_cut("remove_scene", R"("scene_id": "scene-2")"),
            "there is no scene \"scene-2\" in this timeline");
  // The count is 1 for move_scene, 1 for update_scene, 2 for the update with an index, 1 for the
  // second update and 1 for each removal, which makes 7.
  EXPECT_EQ(reports(), Reports(7, {"Cut"}));
  // Seven edits after the batch: the update with an index was two.
  EXPECT_EQ(undo_all(), 8);
}

TEST_F(TimelineTools, UndoAndRedoSayWhenThereIsNothingToStep) {
  EXPECT_EQ(refused_on_cut("undo_timeline"), "there is nothing to undo on this timeline");
  EXPECT_EQ(refused_on_cut("redo_timeline"), "there is nothing to redo on this timeline");
  on_cut("add_scene");
  reports();
  EXPECT_EQ(at(on_cut("undo_timeline"), "scenes"), value_of("[]"));
  // The scene was added without arguments, so redo brings back the default duration of 4.
  EXPECT_EQ(at(on_cut("redo_timeline"), "duration"), json::Value(4.0));
  EXPECT_EQ(refused_on_cut("redo_timeline"), "there is nothing to redo on this timeline");
  // Only the undo and the redo that succeeded are reported; the refused ones are silent.
  EXPECT_EQ(reports(), Reports(2, {"Cut"}));
}

TEST_F(TimelineTools, ExportRendersAnMp4AndForwardsItsProgress) {
  EXPECT_EQ(refused_on_cut("export_timeline"),
            "the timeline is empty, so there is nothing to export");
  on_cut("add_scene",
         fmt::format(R"("duration": 0.5, "parts": [{{"name": "Visuals", "options": [{{"source":
                        "{}"}}]}}])",
                     pixel));
  reports();
  // The timeline is named by its file here, yet both the export's name and the path in the
  // progress reports come from its folder, "Cut".
  const json::Value exported = ok("export_timeline", R"({"timeline": "Cut/metadata.json"})");
  EXPECT_EQ(exported, value_of(R"({"path": "Exports/Cut.mp4"})"));
  EXPECT_GT(fs::file_size(on_disk("Exports/Cut.mp4")), 0u);
  // The report names the exported file and not the timeline, which the export doesn't change.
  EXPECT_EQ(reports(), Reports{{"Exports/Cut.mp4"}});
  ASSERT_FALSE(host_->progress.empty());
  for (const auto& report : host_->progress) {
    EXPECT_EQ(report.path, "Cut");
    // Progress must arrive on the thread that made the tool call, not on one used for rendering.
    EXPECT_EQ(report.thread, std::this_thread::get_id());
    EXPECT_GE(report.fraction, 0.0);
    EXPECT_LE(report.fraction, 1.0);
  }
  // The last report must be exactly 1.0, so a listener can take it as the end of the export.
  EXPECT_EQ(host_->progress.back().fraction, 1.0);
}

}  // namespace
}  // namespace corvalen
