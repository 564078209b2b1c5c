/*
 * Checks that `batch::add_scenes` adds a list of planned scenes, with their media, as one whole.
 * New ids go on from the largest in the timeline, sources from outside are copied into a media
 * folder named after the new part, and a batch with scenes makes one undo step. A failure names
 * the scene at fault where there is one and leaves the files and the undo history as they were.
 * The fixture starts from `film()`, and a local server lets an edit arrive in mid-batch.
 */
#include "corvalen/batch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/project.hpp"
#include "loopback_http.hpp"
#include "project_fixture.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// The option's path stays empty because the batch fills it in once it knows where the source ends
// up: copied under the part's folder or used in place.
PartPlan::Option from(std::string source, std::optional<std::string> label = std::nullopt) {
  return {
      .source = std::move(source),
      .option = NewOption{
          .path = "", .label = std::move(label), .prompt = std::nullopt, .model = std::nullopt}};
}

// Part plans go with parts by position. Fewer plans leave the last parts without media, and plans
// beyond the last part are ignored.
ScenePlan plan(std::vector<NewPart> parts, std::vector<PartPlan> part_plans, double duration = 4) {
  ScenePlan p;
  p.add_scene.duration = duration;
  p.add_scene.parts = std::move(parts);
  p.parts = std::move(part_plans);
  return p;
}

// A timeline "Film" whose largest ids are scene-4, part-9 and option-3.
Timeline film() {
  Part music{.id = "part-9", .name = "Music"};
  music.options = {MediaOption{.id = "option-3", .path = "Sounds/song.wav"}};
  music.selected_option_id = "option-3";
  Timeline timeline{.id = "timeline-00000001"};
  // The largest ids are all in the last scene. A batch goes on from them with scene-5, part-10 and
  // option-4 and does not fill the gaps below.
  timeline.scenes = {
      Scene{.id = "scene-2", .duration = 2, .parts = {Part{.id = "part-7", .name = "Visuals"}}},
      Scene{.id = "scene-4", .duration = 3, .parts = {music}}};
  return timeline;
}

class BatchRun : public testing::ProjectFixture {
 protected:
  // The timeline and its song lie inside the project and the three other files outside it, so a
  // test can tell copying from use in place. Each outside file holds its own name, which shows
  // which one was copied.
  BatchRun() {
    put("Film/metadata.json", film().to_json());
    put("Sounds/song.wav", "song");
    for (const char* name : {"a.png", "b.wav", "c.png"}) {
      std::ofstream(outside_.path() / name) << "bytes of " << name;
    }
  }

  [[nodiscard]] std::string outside(const char* name) const {
    return (outside_.path() / name).string();
  }

  std::expected<AddedScenes, BatchError> add(const std::vector<ScenePlan>& plans) {
    return batch::add_scenes(project(), open_.root, "Film", plans);
  }

  [[nodiscard]] Timeline loaded() const { return project().load_timeline("Film").value(); }

  // How many steps undo goes back, taking them all.
  int undo_steps() {
    int steps = 0;
    while (project().step_timeline("Film", true)) {
      ++steps;
    }
    return steps;
  }

  testing::TempFolder outside_;
};

TEST_F(BatchRun, AddsEveryPlannedSceneAsOneUndoStep) {
  // Ids run on across the batch in plan order: parts 10 and 11 go to scene-5, 12 and 13 to scene-6
  // and 14 to scene-7, while options take 4 and 5, then 6, then 7.
  const std::vector<ScenePlan> plans = {
      plan({{"Visuals"}, {"Voice"}},
           {PartPlan{.trim_start = 1.5,
                     .options = {from(outside("a.png"), "A"), from("data:image/png;base64,aGk=")}},
            PartPlan{}}),
      plan({{"Visuals"}, {"Music", true}}, {PartPlan{.options = {from("Sounds/song.wav")}}}),
      // The second part plan has no part to go to: its source is never looked at.
      plan({{"Visuals"}}, {PartPlan{.options = {from("file://" + outside("c.png"))}},
                           PartPlan{.options = {from("/nowhere/never.png")}}}),
  };
  const auto added = add(plans);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_THAT(added->scene_ids, ::testing::ElementsAre("scene-5", "scene-6", "scene-7"));
  EXPECT_EQ(added->timeline, loaded());

  Timeline expected = film();
  Part visuals{.id = "part-10", .name = "Visuals", .trim_start = 1.5};
  visuals.options = {
      MediaOption{.id = "option-4", .path = "Film/media/part-10/a.png", .label = "A"},
      MediaOption{.id = "option-5", .path = "Film/media/part-10/media.png"}};
  visuals.selected_option_id = "option-4";
  Part used_in_place{.id = "part-12", .name = "Visuals"};
  used_in_place.options = {MediaOption{.id = "option-6", .path = "Sounds/song.wav"}};
  used_in_place.selected_option_id = "option-6";
  Part copied{.id = "part-14", .name = "Visuals"};
  copied.options = {MediaOption{.id = "option-7", .path = "Film/media/part-14/c.png"}};
  copied.selected_option_id = "option-7";
  expected.scenes.push_back(Scene{
      .id = "scene-5", .duration = 4, .parts = {visuals, Part{.id = "part-11", .name = "Voice"}}});
  expected.scenes.push_back(
      Scene{.id = "scene-6",
            .duration = 4,
            .parts = {used_in_place, Part{.id = "part-13", .name = "Music", .continues = true}}});
  expected.scenes.push_back(Scene{.id = "scene-7", .duration = 4, .parts = {copied}});
  EXPECT_EQ(loaded(), expected);

  EXPECT_EQ(content("Film/media/part-10/a.png"), "bytes of a.png");
  // `aGk=` is Base64 for `hi`. A data URL has no file name, so the copy is called `media`, with an
  // ending that fits its type.
  EXPECT_EQ(content("Film/media/part-10/media.png"), "hi");
  EXPECT_EQ(content("Film/media/part-14/c.png"), "bytes of c.png");
  // A source already in the project is not copied, so part-12 gets no media folder.
  EXPECT_FALSE(fs::exists(on_disk("Film/media/part-12")));

  EXPECT_EQ(undo_steps(), 1);
  EXPECT_EQ(loaded(), film());
}

// The batch's answer and its undo snapshot share scenes with the timeline the edits lock keeps;
// undo, redo and later edits of those scenes leave each as it was.
TEST_F(BatchRun, RedoAfterABatchBringsBackWhatItLaidOut) {
  const auto added =
      add({plan({{"Visuals"}},
                {PartPlan{.options = {from("Sounds/song.wav"), from(outside("a.png"))}}}),
           plan({{"Voice"}}, {})});
  ASSERT_TRUE(added) << added.error().message();
  const std::string after_batch = content("Film/metadata.json");
  // Text taken now cannot change along with shared scenes, so the later comparison would notice an
  // edit leaking into the answer.
  const std::string answered = added->timeline.to_json();
  EXPECT_EQ(answered, after_batch);

  ASSERT_TRUE(project().step_timeline("Film", true));
  EXPECT_EQ(content("Film/metadata.json"), film().to_json());
  const auto redone = project().step_timeline("Film", false);
  ASSERT_TRUE(redone) << redone.error().message();
  EXPECT_EQ(content("Film/metadata.json"), after_batch);
  EXPECT_EQ(*redone, added->timeline);

  ASSERT_TRUE(
      project().edit_timeline("Film", TimelineOp::StepOption{.part_id = "part-10", .delta = 1}));
  ASSERT_TRUE(project().edit_timeline(
      "Film", TimelineOp::UpdateScene{.scene_id = "scene-5", .title = "New"}));
  EXPECT_EQ(added->timeline.to_json(), answered);
  // The title, the option step and the redone batch make three steps: redo put the batch back as a
  // single one.
  EXPECT_EQ(undo_steps(), 3);
  EXPECT_EQ(loaded(), film());
}

TEST_F(BatchRun, NoPlansSavesAndAddsNoUndoStep) {
  const auto added = add({});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_THAT(added->scene_ids, ::testing::IsEmpty());
  EXPECT_EQ(added->timeline, film());
  EXPECT_EQ(undo_steps(), 0);
}

TEST_F(BatchRun, FailuresLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::vector<ScenePlan> plans;
    BatchError expected;
  };
  const auto one = [](PartPlan::Option option, double duration = 4) {
    return plan({{"Visuals"}}, {PartPlan{.options = {std::move(option)}}}, duration);
  };
  // Scene numbers in the errors count from zero, so the missing file in the third scene gives 2.
  // The good scenes before it must vanish with it, copied files included.
  const Case cases[] = {
      {"the third import fails",
       {plan({{"Visuals"}, {"Voice"}},
             {PartPlan{.options = {from(outside("a.png")), from("Sounds/song.wav")}},
              PartPlan{.options = {from(outside("b.wav"))}}}),
        one(from(outside("c.png"))), one(from("/nowhere/gone.png"))},
       BatchError{2, ProjectError::NotFound{"/nowhere/gone.png"}}},
      {"the second scene is too short",
       {one(from(outside("a.png"))), one(from(outside("b.wav")), 0.1)},
       BatchError{1, EditError(EditError::TooShort{})}},
      {"a trim start that is not a number",
       {plan({{"Visuals"}},
             {PartPlan{.trim_start = std::nan(""), .options = {from(outside("a.png"))}}})},
       BatchError{0, EditError(EditError::NotFinite{"trimStart"})}},
      {"a part without a name",
       {one(from(outside("a.png"))), plan({{" "}}, {})},
       BatchError{1, EditError(EditError::PartNeedsName{})}},
  };
  for (const Case& c : cases) {
    const auto before = tree();
    const auto added = add(c.plans);
    ASSERT_FALSE(added) << c.name;
    EXPECT_EQ(added.error(), c.expected) << c.name << ": " << added.error().message();
    EXPECT_EQ(tree(), before) << c.name;
    EXPECT_EQ(undo_steps(), 0) << c.name;
  }
}

TEST_F(BatchRun, NotATimeline) {
  folder("Notes");
  const auto added = batch::add_scenes(project(), open_.root, "Notes", {});
  ASSERT_FALSE(added);
  // The fault lies with the timeline and not with a planned scene, so no scene number is given.
  EXPECT_EQ(added.error(), (BatchError{std::nullopt, ProjectError::NotATimeline{"Notes"}}));
}

// Edits that reach the timeline while the batch downloads its media.
TEST_F(BatchRun, EditsMadeMeanwhile) {
  struct Case {
    std::string name;
    TimelineOp meanwhile;
    // Whether the ids the batch counts on are still free after the edit. A new title takes none,
    // while an added scene takes scene-5, which the batch would have used.
    bool keeps_ids;
  };
  const Case cases[] = {
      {"a new title",
       TimelineOp::UpdateScene{.scene_id = "scene-2",
                               .title = "Harbour",
                               .script = std::nullopt,
                               .notes = std::nullopt,
                               .duration = std::nullopt},
       true},
      {"another scene", TimelineOp::AddScene{}, false},
  };
  for (const Case& c : cases) {
    // The first case leaves its title edit to undo. Using up such steps here makes the count at
    // the end of the second case its own.
    put("Film/metadata.json", film().to_json());
    (void)undo_steps();
    const auto before = tree();
    std::optional<ProjectResult<Project::EditedTimeline>> edited;
    // The edit runs inside the server's handler, before the reply is sent, so it lands while the
    // batch is still waiting for its second picture.
    testing::LoopbackHttp server([&](const std::string&) {
      edited = project().edit_timeline("Film", c.meanwhile);
      return testing::http_reply(200, "Content-Type: image/png\r\n", "png");
    });
    const std::vector<ScenePlan> plans = {
        plan({{"Visuals"}}, {PartPlan{.options = {from(outside("a.png"))}}}),
        plan({{"Visuals"}}, {PartPlan{.options = {from(server.url("/still"))}}}),
    };
    const auto added = add(plans);
    ASSERT_TRUE(edited && *edited) << c.name;
    const Timeline after_edit = edited->value().timeline;
    if (c.keeps_ids) {
      ASSERT_TRUE(added) << c.name << ": " << added.error().message();
      // The batch goes on top of the edited timeline, not the one it started from: the new title
      // survives beside 2 + 2 scenes.
      EXPECT_EQ(loaded().scenes.front().title, "Harbour") << c.name;
      EXPECT_EQ(loaded().scenes.size(), 4U) << c.name;
      EXPECT_EQ(content("Film/media/part-11/still.png"), "png") << c.name;
      // One undo takes back the batch alone and leaves the edit made meanwhile.
      ASSERT_TRUE(project().step_timeline("Film", true)) << c.name;
      EXPECT_EQ(loaded(), after_edit) << c.name;
    } else {
      ASSERT_FALSE(added) << c.name;
      EXPECT_EQ(added.error(),
                (BatchError{std::nullopt,
                            ProjectError::Io{"the timeline changed while the batch was being "
                                             "prepared; try again"}}))
          << c.name;
      EXPECT_EQ(loaded(), after_edit) << c.name;
      // The edited timeline is the one difference allowed, so no copy of the first scene's local
      // picture may remain.
      auto expected_tree = before;
      expected_tree["Film/metadata.json"] = after_edit.to_json();
      EXPECT_EQ(tree(), expected_tree) << c.name;
      EXPECT_EQ(undo_steps(), 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvalen
