/*
 * Checks timelines as the project stores them: finding and creating their folders, loading,
 * editing, undo and redo, always against the metadata.json on disk. An edit goes through
 * edit_timeline, which reads the file, applies the operation, writes the result and records the
 * earlier state; step_timeline moves between recorded states and writes them back. Many tests
 * change the file behind the project's back or make the store refuse writes, then compare the
 * file, the returned timeline and the sizes of both history stacks. Texts are compared exactly,
 * because parts of an earlier text may be reused when a new one is written.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "corvalen/project.hpp"
#include "storage_fixture.hpp"

namespace corvalen {
namespace {

using testing::failure;

using Sizes = std::pair<std::size_t, std::size_t>;

// Enough to be recognized as a timeline. It serves the tests that find and list folders, and none
// of them loads it.
constexpr std::string_view timeline_file = R"({"type": "timeline", "version": 4, "id": "t"})";

// Adds shortcuts to the project folder fixture, whose project, store and file helpers the tests
// share. Histories belong to a folder, so a test that uses film() starts with a timeline that has
// none.
class TimelineStorage : public testing::ProjectFolder {
 protected:
  // A timeline folder "Film" made by the project itself.
  std::string film() {
    // Created through the project and not with put(), so the file has the layout the project
    // writes itself.
    auto folder = project_.create_timeline("", "Film");
    EXPECT_TRUE(folder.has_value()) << failure(folder);
    // The check above does not stop the test, so a failed creation yields an empty path here.
    return folder.value_or("");
  }

  // Undo and redo stack sizes of a folder; nothing when it has no history.
  std::optional<Sizes> stacks(const std::string& folder) {
    // Kept in a local until the function returns: the iterator below points into the histories
    // reached through it, and the sizes must be copied out before it is released.
    const auto edits = project_.lock_edits();
    const auto found = edits.histories().find(folder);
    if (found == edits.histories().end()) {
      // No history and an empty history are different answers. One test relies on the difference
      // to show that an edit without effect creates none.
      return std::nullopt;
    }
    return Sizes(found->second.undo.size(), found->second.redo.size());
  }

  // Hands back the whole result, so that a caller can look at the new timeline, at what was made,
  // or at the refusal.
  ProjectResult<Project::EditedTimeline> add_scene(const std::string& folder, std::string title) {
    return project_.edit_timeline(folder, TimelineOp::AddScene{.title = std::move(title)});
  }
};

// Covers both ways to name a timeline, by its folder or by its metadata.json, and the messages for
// paths that lead to neither.
TEST_F(TimelineStorage, FindsTheFolderBehindAPath) {
  put("a/b/metadata.json", timeline_file);
  put("Voice/metadata.json", R"({"type": "recording"})");
  put("Plain/metadata.json", R"({"kind": "timeline"})");
  put("Twice/metadata.json", R"({"type": "timeline", "type": "timeline"})");
  put("notes.md", "# Notes");
  make_folder("Empty");
  // The file name is matched by case: METADATA.json is taken as an ordinary path and reported as
  // such, while missing/metadata.json is cut to its folder first and the message names only
  // "missing".
  const struct {
    std::string path;
    std::string answer;  // the folder, or the message
  } cases[] = {
      {"a/b", "a/b"},
      {"a/b/metadata.json", "a/b"},
      {"./a//b/", "a/b"},
      {"a\\b\\metadata.json", "a/b"},
      {"a/b/METADATA.json", "\"a/b/METADATA.json\" does not exist"},
      {"metadata.json", "\"\" is not a timeline"},
      {"", "\"\" is not a timeline"},
      {"Voice", "\"Voice\" is not a timeline"},
      {"Plain/metadata.json", "\"Plain\" is not a timeline"},
      {"Twice", "\"Twice\" is not a timeline"},
      {"Empty", "\"Empty\" is not a timeline"},
      {"notes.md", "\"notes.md\" is not a timeline"},
      {"missing/metadata.json", "\"missing\" does not exist"},
      {"../a/b", "\"../a/b\" leaves the project folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto folder = project_.timeline_folder(c.path);
    // Folder and message share one string, so a path that should fail but is found shows up as a
    // plain mismatch.
    EXPECT_EQ(folder ? *folder : folder.error().message(), c.answer);
  }
  // Written only after the table, because the rows for "" and "metadata.json" expect the project
  // folder itself not to be a timeline.
  put("metadata.json", timeline_file);
  // The right answer is the empty path, so the fallback must be something else; with an empty
  // fallback a failure would pass unnoticed.
  EXPECT_EQ(project_.timeline_folder("metadata.json").value_or("(failed)"), "");
  EXPECT_EQ(project_.timeline_folder("/").value_or("(failed)"), "");
}

TEST_F(TimelineStorage, CreatesTimelinesWithIdsFromTheirPath) {
  make_folder("media");
  // The blanks around the name are dropped, which is why the same name on the next line collides
  // and gets a number.
  EXPECT_EQ(project_.create_timeline("media", " Video ").value_or(""), "media/Video");
  EXPECT_EQ(project_.create_timeline("media", "Video").value_or(""), "media/Video 2");
  EXPECT_EQ(project_.create_timeline("", "Video").value_or(""), "Video");

  // Compared byte for byte: the indentation, the order of the members and the newline at the end
  // are all part of what is checked.
  EXPECT_EQ(file("media/Video/metadata.json"), R"({
  "type": "timeline",
  "version": 4,
  "id": "timeline-526dabeb",
  "scenes": []
}
)");
  // The leading zero of the hash is kept.
  EXPECT_EQ(project_.load_timeline("Video")->id, "timeline-0e4e861c");
  // The numbered folder has another path and so must not end up with the id of its neighbour.
  EXPECT_NE(project_.load_timeline("media/Video 2")->id, "timeline-526dabeb");

  // The parent folder has to exist already.
  EXPECT_EQ(failure(project_.create_timeline("missing", "Video")), "\"missing\" does not exist");
  EXPECT_EQ(failure(project_.create_timeline("", "a/b")),
            "\"a/b\" is not a usable name: it cannot contain / or \\, or be . or ..");
  // Only the refusal is checked here, not its wording.
  EXPECT_FALSE(project_.create_timeline("", ".Archive").has_value());
}

// The three files are all recognized as timelines and fail later, each for its own reason: a
// version above 4, no version at all, and a current version without an id.
TEST_F(TimelineStorage, LoadingRefusesFilesItCannotRead) {
  put("New/metadata.json", R"({"type": "timeline", "version": 5, "id": "t"})");
  put("Old/metadata.json", R"({"type": "timeline", "id": "t"})");
  put("Bad/metadata.json", R"({"type": "timeline", "version": 4})");
  EXPECT_EQ(failure(project_.load_timeline("New/metadata.json")),
            "this timeline was written by a newer Corvalen (version 5)");
  EXPECT_EQ(failure(project_.load_timeline("Old")),
            "this timeline was made in Corvalen Old; its entries point at clips, not files, so it "
            "opens there");
  EXPECT_EQ(failure(project_.load_timeline("Bad")),
            "the timeline file cannot be read: missing field `id`");
}

// Each step is an edit, an undo or a redo; after each the file on disk, the answer and the sizes
// of both stacks are checked.
TEST_F(TimelineStorage, EditsUndoAndRedoOnDisk) {
  // The steps below build on each other, so their order cannot be changed without working out the
  // later states and stack sizes again.
  const std::string folder = film();
  const Timeline created = project_.load_timeline(folder).value();

  // The states the steps go through, built from the same operations on a plain value.
  std::vector<Timeline> states{created};
  // Applies the operation to a copy of the latest state and normalizes it, as the project is
  // expected to do. It returns a copy, since a reference into the vector would dangle once
  // push_back moves its elements.
  const auto then = [&](TimelineOp op) {
    Timeline next = states.back();
    EXPECT_TRUE(next.apply_inner(std::move(op)).has_value());
    next.normalize();
    states.push_back(next);
    return next;
  };
  const Timeline opening = then(TimelineOp::AddScene{.title = "Opening"});
  const Timeline with_part = then(TimelineOp::AddPart{.scene_id = "scene-1", .name = "Visuals"});
  const Timeline with_option = then(TimelineOp::AddOption{
      .part_id = "part-1", .option = {.path = "media/part-1/a.png", .label = "First"}});
  // Branches off from with_part and not from the latest state, so it cannot use the helper above.
  // It is the state reached when a new scene is added after the option has been undone.
  Timeline two_scenes = with_part;
  ASSERT_TRUE(two_scenes.apply_inner(TimelineOp::AddScene{.duration = 2.5}).has_value());
  two_scenes.normalize();

  using Undo = std::true_type;
  using Redo = std::false_type;
  using Step = std::variant<TimelineOp, Undo, Redo>;
  // on_disk refers to the local timelines above, which live until the end of the test. Undo and
  // Redo are two distinct types, so the variant can tell the steps apart without carrying a value.
  const struct {
    std::string what;
    Step step;
    std::string answer;  // empty when the step succeeds
    const Timeline& on_disk;
    std::size_t undo;
    std::size_t redo;
  } steps[] = {
      {"nothing to undo yet", Undo{}, "there is nothing to undo on this timeline", created, 0, 0},
      {"nothing to redo yet", Redo{}, "there is nothing to redo on this timeline", created, 0, 0},
      {"add a scene", TimelineOp::AddScene{.title = "Opening"}, "", opening, 1, 0},
      {"add a part", TimelineOp::AddPart{.scene_id = "scene-1", .name = "Visuals"}, "", with_part,
       2, 0},
      {"add an option",
       TimelineOp::AddOption{.part_id = "part-1",
                             .option = {.path = "media/part-1/a.png", .label = "First"}},
       "", with_option, 3, 0},
      {"select the selected option",
       TimelineOp::SelectOption{.part_id = "part-1", .option_id = "option-1"}, "", with_option, 3,
       0},
      {"undo the option", Undo{}, "", with_part, 2, 1},
      {"undo the part", Undo{}, "", opening, 1, 2},
      {"redo the part", Redo{}, "", with_part, 2, 1},
      {"a refused edit", TimelineOp::RemoveScene{.scene_id = "scene-9"},
       "there is no scene \"scene-9\" in this timeline", with_part, 2, 1},
      {"an edit that changes nothing keeps redo",
       TimelineOp::UpdateScene{.scene_id = "scene-1", .title = "  Opening "}, "", with_part, 2, 1},
      {"a new change ends redo", TimelineOp::AddScene{.duration = 2.5}, "", two_scenes, 3, 0},
      {"so there is nothing to redo", Redo{}, "there is nothing to redo on this timeline",
       two_scenes, 3, 0},
      {"undo the second scene", Undo{}, "", with_part, 2, 1},
      {"undo the part again", Undo{}, "", opening, 1, 2},
      {"undo the first scene", Undo{}, "", created, 0, 3},
      {"and no further", Undo{}, "there is nothing to undo on this timeline", created, 0, 3},
      {"redo all the way", Redo{}, "", opening, 1, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    std::string answer;
    std::optional<Timeline> answered;
    if (const auto* op = std::get_if<TimelineOp>(&s.step)) {
      // Edits name the file and undo steps name the folder. The stack sizes come out right only if
      // both lead to the same history.
      auto edited = project_.edit_timeline(folder + "/metadata.json", *op);
      if (edited) {
        answered = edited->timeline;
      } else {
        answer = edited.error().message();
      }
    } else {
      // The second argument is true for undo and false for redo.
      auto stepped = project_.step_timeline(folder, std::holds_alternative<Undo>(s.step));
      if (stepped) {
        answered = *stepped;
      } else {
        answer = stepped.error().message();
      }
    }
    EXPECT_EQ(answer, s.answer);
    if (answered) {
      EXPECT_EQ(*answered, s.on_disk);
    }
    // Checked after refused steps too, where the file must still hold the state of the step
    // before.
    EXPECT_EQ(file(folder + "/metadata.json"), s.on_disk.to_json());
    // The first two steps run before any history exists, and that counts as two empty stacks here.
    EXPECT_EQ(stacks(folder).value_or(Sizes(0, 0)), Sizes(s.undo, s.redo));
  }
}

// Snapshots, the cached timeline and the caller's answer share every scene an edit leaves
// alone; each must keep exactly its own state however often later edits change the scenes,
// parts and options they share.
TEST_F(TimelineStorage, SharedScenesKeepEveryStateApart) {
  // Builds two scenes, the second with three parts, and gives all three options to part-1. The
  // edits below can then change a scene, a part and an option that are shared.
  const std::string folder = film();
  ASSERT_TRUE(add_scene(folder, "One").has_value());
  ASSERT_TRUE(add_scene(folder, "Two").has_value());
  for (const char* path : {"a.png", "b.png", "c.png"}) {
    ASSERT_TRUE(
        project_
            .edit_timeline(folder, TimelineOp::AddPart{.scene_id = "scene-2", .name = "Visuals"})
            .has_value());
    ASSERT_TRUE(project_
                    .edit_timeline(folder, TimelineOp::AddOption{.part_id = "part-1",
                                                                 .option = {.path = path}})
                    .has_value());
  }
  // An operation without any new value changes nothing, but its answer still carries the timeline,
  // which the test keeps as a caller would.
  const auto kept = project_.edit_timeline(folder, TimelineOp::UpdateScene{.scene_id = "scene-2"});
  ASSERT_TRUE(kept.has_value()) << failure(kept);
  const Timeline callers_copy = kept->timeline;
  // Taken as text before the edits, so that a later change through shared data would show when the
  // copy is written out again.
  const std::string callers_text = callers_copy.to_json();

  // Each edit changes what the one before it shares with the snapshot it leaves behind.
  const TimelineOp edits[] = {
      TimelineOp::UpdateScene{.scene_id = "scene-2", .title = "Deux", .duration = 2.5},
      TimelineOp::StepOption{.part_id = "part-1", .delta = 1},
      TimelineOp::UpdatePart{.part_id = "part-1", .name = "Pictures", .trim_start = 0.5},
      TimelineOp::RemoveOption{.part_id = "part-1", .option_id = "option-2"},
      TimelineOp::MovePart{.part_id = "part-1", .index = 9},
      TimelineOp::MoveScene{.scene_id = "scene-2", .index = 0},
      TimelineOp::RemovePart{.part_id = "part-2"},
      TimelineOp::UpdateScene{.scene_id = "scene-1", .notes = "first"},
  };
  // Starts with the state before the edits, so the eight edits leave nine texts and texts[i] is
  // the state after i edits.
  std::vector<std::string> texts{file(folder + "/metadata.json")};
  for (const TimelineOp& op : edits) {
    ASSERT_TRUE(project_.edit_timeline(folder, op).has_value()) << op.tag();
    texts.push_back(file(folder + "/metadata.json"));
    // An edit that changed nothing would add no undo step, and the walk back below would then be
    // off by one.
    ASSERT_NE(texts.back(), texts[texts.size() - 2]) << op.tag();
  }
  // Undo walks back through every state, redo forward again, each written as it was.
  for (std::size_t i = texts.size() - 1; i-- > 0;) {
    // The loop condition compares before it lowers i, so the first undo goes to texts[7] and the
    // last one to texts[0].
    const auto back = project_.step_timeline(folder, true);
    ASSERT_TRUE(back.has_value()) << failure(back);
    EXPECT_EQ(file(folder + "/metadata.json"), texts[i]) << "undo to " << i;
    EXPECT_EQ(back->to_json(), texts[i]);
    // Comparing with a freshly parsed timeline also catches a value that differs from the file
    // although it writes the same text.
    EXPECT_EQ(*back, Timeline::parse(texts[i]).value());
  }
  // Begins at 1 because the undo loop ended at texts[0].
  for (std::size_t i = 1; i < texts.size(); ++i) {
    const auto forward = project_.step_timeline(folder, false);
    ASSERT_TRUE(forward.has_value()) << failure(forward);
    EXPECT_EQ(file(folder + "/metadata.json"), texts[i]) << "redo to " << i;
    EXPECT_EQ(*forward, Timeline::parse(texts[i]).value());
  }
  EXPECT_EQ(callers_copy.to_json(), callers_text);
  EXPECT_EQ(callers_copy, Timeline::parse(callers_text).value());
  // The edit without effect left the file as it was, so the caller's text is also the first one
  // recorded.
  EXPECT_EQ(callers_text, texts.front());
}

// Edits copy the text of the scenes they leave alone from the file they last wrote; the file
// must still be exactly the text of the timeline, whatever moved, and keep every kept member.
TEST_F(TimelineStorage, EditsWriteExactlyTheTextOfTheirTimeline) {
  // Deliberately not in the layout the project writes, with escapes, an exponent, negative zeros
  // and members the program does not know. The first edit has to bring all of it into the normal
  // layout without losing any of those members.
  put("Film/metadata.json", R"({"type": "timeline", "version": 4, "id": "t", "zeta": [1, -0.0],
  "scenes": [
    {"id": "scene-1", "title": "Caf\u00e9 \"one\"\n", "duration": 4, "extra": {"b": [-0.0, 2.5]},
     "parts": [{"id": "part-1", "name": "Visuals", "trimStart": 1.25, "continues": true,
                "selectedOptionId": "option-2", "tag": null,
                "options": [{"id": "option-1", "path": "a.png", "note": -0.0},
                            {"id": "option-2", "path": "b.png", "label": "B"}]}]},
    {"id": "scene-2", "duration": 0.5, "parts": []},
    {"id": "scene-3", "script": "\ud83d\ude00", "duration": 1e-3, "parts": []}
  ]})");
  // Each edit works on the result of the one before. Together they change, move, insert and remove
  // scenes, so text that is reused has to end up in another place than it came from.
  const struct {
    std::string what;
    TimelineOp op;
  } edits[] = {
      {"change the middle scene", TimelineOp::UpdateScene{.scene_id = "scene-2", .title = "Two"}},
      {"move the last scene first", TimelineOp::MoveScene{.scene_id = "scene-3", .index = 0}},
      {"add a scene between", TimelineOp::AddScene{.index = 1, .title = "New"}},
      {"remove the first scene", TimelineOp::RemoveScene{.scene_id = "scene-3"}},
      {"step an option", TimelineOp::StepOption{.part_id = "part-1", .delta = -1}},
      {"change nothing", TimelineOp::UpdateScene{.scene_id = "scene-2"}},
      {"add an option", TimelineOp::AddOption{.part_id = "part-1", .option = {.path = "c.png"}}},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    const auto edited = project_.edit_timeline("Film", e.op);
    ASSERT_TRUE(edited.has_value()) << failure(edited);
    EXPECT_EQ(file("Film/metadata.json"), edited->timeline.to_json());
    // Shows that the text is not only the expected one but also reads back as the same timeline.
    EXPECT_EQ(project_.load_timeline("Film").value(), edited->timeline);
  }
  // Two undos take back the added option and the step between options, as the edit that changed
  // nothing left no step between them. The redo then brings the option step back.
  for (const bool undo : {true, true, false}) {
    const auto stepped = project_.step_timeline("Film", undo);
    ASSERT_TRUE(stepped.has_value()) << failure(stepped);
    EXPECT_EQ(file("Film/metadata.json"), stepped->to_json());
  }
  const std::string text = file("Film/metadata.json");
  // A negative zero equals zero when compared as a number, so only the text can show that the sign
  // was kept.
  EXPECT_NE(text.find("\"note\": -0.0"), std::string::npos);
  EXPECT_NE(text.find("\"zeta\": [\n    1,\n    -0.0\n  ]"), std::string::npos);
}

// A file that anything else changed, even to a text of the same length, is read again.
TEST_F(TimelineStorage, EditsSeeChangesMadeOutsideTheProgram) {
  const std::string folder = film();
  ASSERT_TRUE(add_scene(folder, "One").has_value());
  std::string outside = file(folder + "/metadata.json");
  // The new title has the same length as the old one, so the size of the file gives no hint of the
  // change.
  outside.replace(outside.find("One"), 3, "Uno");
  put(folder + "/metadata.json", outside);
  const auto edited = add_scene(folder, "Two");
  ASSERT_TRUE(edited.has_value()) << failure(edited);
  ASSERT_EQ(edited->timeline.scenes.size(), 2U);
  // Had the edit started from the timeline it remembered, this would still be "One" and the
  // outside change would have been overwritten.
  EXPECT_EQ(edited->timeline.scenes[0].title, "Uno");
  // The undo step brings back the file as it was changed outside.
  EXPECT_EQ(project_.step_timeline(folder, true)->scenes[0].title, "Uno");
  EXPECT_EQ(file(folder + "/metadata.json"), outside);

  // The undo above left one step to redo. The refusal of the redo below therefore comes from the
  // file and not from an empty stack.
  for (const std::string& other : {std::string(R"({"type": "recording"})"),
                                   std::string(R"({"type": "timeline", "type": "timeline",
                                                   "version": 4, "id": "t"})")}) {
    SCOPED_TRACE(other);
    put(folder + "/metadata.json", other);
    EXPECT_EQ(failure(add_scene(folder, "Three")), "\"Film\" is not a timeline");
    EXPECT_EQ(failure(project_.step_timeline(folder, false)), "\"Film\" is not a timeline");
    // Refusing must not repair or replace a file that belongs to something else.
    EXPECT_EQ(file(folder + "/metadata.json"), other);
  }
}

// After a change made elsewhere the scenes it left alone are taken from what the program wrote
// before; a scene changed only in the sign of a zero is a change all the same.
TEST_F(TimelineStorage, AnEditAfterAnOutsideChangeWritesThatChangeExactly) {
  const std::string folder = film();
  const std::string path = folder + "/metadata.json";
  for (const char* title : {"One", "Two", "Three", "Four"}) {
    ASSERT_TRUE(add_scene(folder, title).has_value());
  }
  ASSERT_TRUE(
      project_
          .edit_timeline(folder, TimelineOp::UpdateScene{.scene_id = "scene-2", .notes = "zero"})
          .has_value());
  std::string outside = file(path);
  // Adds a member to the given scene right after its empty parts list; 11 is the length of the
  // text "parts": [] with its quotes. It works only for scenes without parts, and the member must
  // be given as JSON without a comma.
  const auto set_kept = [&](const std::string& scene, const std::string& member) {
    const std::size_t at = outside.find("\"id\": \"" + scene + "\"");
    outside.insert(outside.find("\"parts\": []", at) + 11, ",\n      " + member);
  };
  set_kept("scene-2", "\"level\": 0.0");
  put(path, outside);
  // This edit makes the project write the zero itself, so that the next outside change is made to
  // a text it knows.
  ASSERT_TRUE(add_scene(folder, "Five").has_value());
  outside = file(path);
  // Only the sign changes. Comparing the two scenes by value would find them equal, and the old
  // text with 0.0 would be written again.
  outside.replace(outside.find("\"level\": 0.0"), 12, "\"level\": -0.0");
  outside.replace(outside.find("Three"), 5, "Drei");
  set_kept("scene-4", "\"x\": 1");
  put(path, outside);
  // Read before the edit, as the state that undo has to restore.
  const std::string changed = project_.load_timeline(folder).value().to_json();

  // Moving an unchanged scene past the changed ones mixes reused text with text that has to be
  // written new.
  const auto edited =
      project_.edit_timeline(folder, TimelineOp::MoveScene{.scene_id = "scene-1", .index = 3});
  ASSERT_TRUE(edited.has_value()) << failure(edited);
  EXPECT_EQ(file(path), edited->timeline.to_json());
  EXPECT_NE(file(path).find("\"level\": -0.0"), std::string::npos);
  EXPECT_NE(file(path).find("Drei"), std::string::npos);
  EXPECT_EQ(project_.load_timeline(folder).value(), edited->timeline);
  const auto back = project_.step_timeline(folder, true);
  ASSERT_TRUE(back.has_value()) << failure(back);
  EXPECT_EQ(file(path), changed);
  EXPECT_EQ(back->to_json(), changed);
}

// A change made elsewhere inside some scenes is read by reading those scenes alone; whatever
// the change, the edit must see exactly what reading the whole file gives, refusals included.
TEST_F(TimelineStorage, AChangeInsideScenesReadsAsTheWholeFileWould) {
  const std::string folder = film();
  const std::string path = folder + "/metadata.json";
  for (const char* title : {"One", "Two", "Three"}) {
    ASSERT_TRUE(add_scene(folder, title).has_value());
  }
  ASSERT_TRUE(
      project_.edit_timeline(folder, TimelineOp::AddPart{.scene_id = "scene-2", .name = "Visuals"})
          .has_value());
  ASSERT_TRUE(project_
                  .edit_timeline(folder, TimelineOp::AddOption{.part_id = "part-1",
                                                               .option = {.path = "a.png"}})
                  .has_value());
  // Every case starts from this text, and the positions computed below are positions in it.
  const std::string base = file(path);
  // Where the object of a scene ("One", "Two" or "Three" by title) begins and ends.
  const auto begin_of = [&](const std::string& title) {
    // Searches backwards from the title. Only the id stands between the opening brace of a scene
    // and its title, so the nearest brace before it is the right one.
    return base.rfind('{', base.find("\"" + title + "\""));
  };
  const auto end_of = [&](const std::string& title) {
    // The closing brace of a scene follows a line break and four blanks, six characters in all.
    // Objects inside the scene are indented further and do not match.
    return base.find("\n    }", begin_of(title)) + 6;
  };
  // Replaces the first `from` in the scene "Two" by `to`.
  const auto in_two = [&](std::string from, std::string to) {
    // Copies from and to, which are gone once in_two returns, but refers to begin_of, which lives
    // as long as the test. Starting the search at the scene keeps a member such as "duration" from
    // being found in the first scene.
    return [=, &begin_of](std::string& text) {
      text.replace(text.find(from, begin_of("Two")), from.size(), to);
    };
  };
  // Puts a list nested depth times in front of the duration. The document, its list of scenes and
  // the scene add three levels, so 125 reaches level 128 and 126 reaches 129, one on each side of
  // the limit.
  const auto nested = [](int depth) {
    return "\"deep\": " + std::string(depth, '[') + std::string(depth, ']') +
           ",\n      \"duration\"";
  };
  // Some changes leave a valid file, others break it inside a scene, between scenes or around the
  // list. The expected answer is not written down, since reading the whole file supplies it.
  const struct {
    std::string what;
    std::function<void(std::string&)> change;
  } cases[] = {
      {"a new title", in_two("\"Two\"", "\"Deux\"")},
      {"a kept member",
       in_two("\"duration\"", "\"mood\": {\"b\": 1, \"a\": [0.5]},\n      \"duration\"")},
      {"a selection naming no option",
       in_two("\"selectedOptionId\": \"option-1\"", "\"selectedOptionId\": \"option-9\"")},
      {"a key given twice",
       in_two("\"title\": \"Two\"", "\"title\": \"Two\", \"title\": \"Zwei\"")},
      {"a broken string", in_two("\"Two\"", "\"Two")},
      {"a duration of the wrong type", in_two("\"duration\": 4.0", "\"duration\": \"4\"")},
      {"no id", in_two("\"id\": \"scene-2\"", "\"ident\": \"scene-2\"")},
      {"nesting within the reader's limit", in_two("\"duration\"", nested(125))},
      {"nesting beyond it", in_two("\"duration\"", nested(126))},
      {"bytes that are not UTF-8", in_two("\"Two\"", "\"T\xffwo\"")},
      {"the first and the last scene",
       [&](std::string& text) {
         // Both titles are searched for in the text as it stands, so the change of length in one
         // does not disturb the other.
         text.replace(text.find("\"Three\""), 7, "\"Drei\"");
         text.replace(text.find("\"One\""), 5, "\"Uno\"");
       }},
      {"a scene after it",
       [&](std::string& text) {
         text.insert(end_of("Two"), ",\n    {\"id\": \"scene-7\", \"duration\": 1}");
       }},
      {"a scene taken out",
       [&](std::string& text) {
         // Erasing up to the start of the next scene takes the comma along, so the list stays
         // valid. The last case leaves the commas behind instead.
         text.erase(begin_of("Two"), begin_of("Three") - begin_of("Two"));
       }},
      {"every scene taken out",
       [&](std::string& text) { text.erase(begin_of("One"), end_of("Three") - begin_of("One")); }},
      {"a comma after the last scene",
       [&](std::string& text) { text.insert(end_of("Three"), ","); }},
      {"a comma before the first scene",
       [&](std::string& text) { text.insert(begin_of("One"), ","); }},
      {"two commas between scenes", [&](std::string& text) { text.insert(end_of("One"), ","); }},
      {"a changed id", [&](std::string& text) { text.replace(text.find("timeline-"), 1, "T"); }},
      {"a letter between scenes",
       [&](std::string& text) { text.insert(begin_of("Two") - 1, "x"); }},
      // A space of the separators replaced, so that the text keeps its length.
      {"a letter before a scene and one in it",
       [&](std::string& text) {
         // Two characters before the brace is one of the four blanks of indentation. Overwriting
         // it keeps the length, and since "Dos" is as long as "Two" too, all positions stay the
         // same.
         text[begin_of("Two") - 2] = 'x';
         text.replace(text.find("\"Two\""), 5, "\"Dos\"");
       }},
      {"a letter in a scene and one after it",
       [&](std::string& text) {
         text[begin_of("Three") - 2] = 'x';
         text.replace(text.find("\"Two\""), 5, "\"Dos\"");
       }},
      {"a scene's object taken out, its commas left",
       [&](std::string& text) { text.erase(begin_of("Two"), end_of("Two") - begin_of("Two")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written by the program first, so that the change is made to a text it knows.
    put(path, base);
    // This edit has no effect on the scenes; it is there so that the project knows the text before
    // it is changed outside.
    ASSERT_TRUE(
        project_.edit_timeline(folder, TimelineOp::UpdateScene{.scene_id = "scene-1"}).has_value());
    std::string outside = base;
    c.change(outside);
    // Guards against a case whose change has no effect, which would pass without testing anything.
    ASSERT_NE(outside, base);
    put(path, outside);
    // The yardstick for the edit below: the same file, read by loading it.
    const auto whole = project_.load_timeline(folder);
    // When the file cannot be read or has no scenes there is no id to take, so the id of the
    // original first scene stands in and the edit is expected to fail.
    const std::string first = whole && !whole->scenes.empty() ? whole->scenes[0].id : "scene-1";
    // Sets no member, so that the timeline in the answer is just what the edit read.
    const auto edited = project_.edit_timeline(folder, TimelineOp::UpdateScene{.scene_id = first});
    // Two kinds of refusal meet here. An unreadable file must give the same message as loading it,
    // while a readable one without scenes gives the message about the scene that is not there.
    if (!whole || whole->scenes.empty()) {
      EXPECT_EQ(failure(edited),
                whole ? "there is no scene \"scene-1\" in this timeline" : whole.error().message());
      EXPECT_EQ(file(path), outside);
      continue;
    }
    ASSERT_TRUE(edited.has_value()) << failure(edited);
    EXPECT_EQ(edited->timeline, *whole);
    // The outside text may have any layout, yet the file ends up in the project's own, even though
    // the edit changed no scene.
    EXPECT_EQ(file(path), whole->to_json());
  }
}

// Text that the reader refuses (bytes that are not UTF-8, which only a caller's own value can
// carry) is never taken for the timeline it was written from.
TEST_F(TimelineStorage, AWrittenFileIsTakenOnlyAsTheReaderReadsIt) {
  const std::string folder = film();
  // The title comes straight from the caller and not through the JSON reader, so the edit and its
  // save succeed. The byte is refused only when the file is read again.
  ASSERT_TRUE(add_scene(folder, "\xff").has_value());
  EXPECT_EQ(failure(add_scene(folder, "Two")), "\"Film\" is not a timeline");
  EXPECT_EQ(failure(project_.load_timeline(folder)), "\"Film\" is not a timeline");
}

// The answer names the new scene or part by its id, so a caller need not compare timelines to find
// it.
TEST_F(TimelineStorage, EditsAnswerWhatTheOperationMade) {
  const std::string folder = film();
  const auto scene = add_scene(folder, "Opening");
  ASSERT_TRUE(scene.has_value()) << failure(scene);
  EXPECT_EQ(scene->applied, Applied::scene("scene-1"));
  const auto part =
      project_.edit_timeline(folder, TimelineOp::AddPart{.scene_id = "scene-1", .name = "Voice"});
  ASSERT_TRUE(part.has_value()) << failure(part);
  EXPECT_EQ(part->applied, Applied::part("part-1"));
  EXPECT_EQ(part->timeline, project_.load_timeline(folder).value());
}

TEST_F(TimelineStorage, UndoKeepsTheLastHundredChanges) {
  const std::string folder = film();
  for (int i = 1; i <= 101; ++i) {
    ASSERT_TRUE(add_scene(folder, "Scene " + std::to_string(i)).has_value());
  }
  // The 101 edits recorded the states with 0 to 100 scenes, and the limit of 100 pushed out the
  // first of them.
  EXPECT_EQ(stacks(folder), Sizes(100, 0));
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(project_.step_timeline(folder, true).has_value()) << i;
  }
  // The state before the first edit fell off the stack; the one after it is the oldest.
  const Timeline oldest = project_.load_timeline(folder).value();
  ASSERT_EQ(oldest.scenes.size(), 1U);
  EXPECT_EQ(oldest.scenes[0].title, "Scene 1");
  EXPECT_EQ(failure(project_.step_timeline(folder, true)),
            "there is nothing to undo on this timeline");
  // Undone states move to redo one for one, so both stacks together still hold 100.
  EXPECT_EQ(stacks(folder), Sizes(0, 100));
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(project_.step_timeline(folder, false).has_value()) << i;
  }
  // Redo ends at the state after the last edit, which none of the snapshots in the undo stack
  // contains.
  EXPECT_EQ(project_.load_timeline(folder)->scenes.size(), 101U);
  EXPECT_EQ(stacks(folder), Sizes(100, 0));
}

TEST_F(TimelineStorage, AnOlderFileEditedWithoutChangeIsUpgradedWithoutAnUndoStep) {
  // The part has a "kind" and no name, as version 3 files do, so reading it as version 4 needs a
  // conversion.
  put("Old/metadata.json", R"({
  "type": "timeline", "version": 3, "id": "timeline-1",
  "scenes": [{"id": "scene-1", "duration": 4,
              "parts": [{"id": "part-1", "kind": "visual", "options": []}]}]
})");
  const Timeline upgraded = project_.load_timeline("Old").value();
  ASSERT_EQ(upgraded.version, 4U);
  const auto edited = project_.edit_timeline("Old", TimelineOp::UpdateScene{.scene_id = "scene-1"});
  ASSERT_TRUE(edited.has_value()) << failure(edited);
  EXPECT_EQ(edited->timeline, upgraded);
  // The operation itself has no effect, but the upgraded form differs from the text on disk and is
  // written.
  EXPECT_EQ(file("Old/metadata.json"), upgraded.to_json());
  // Not even an empty history is made, so the upgrade cannot be undone.
  EXPECT_EQ(stacks("Old"), std::nullopt);
}

TEST_F(TimelineStorage, UnreadableFilesRefuseEditsUndoAndRedo) {
  const std::string folder = film();
  ASSERT_TRUE(add_scene(folder, "One").has_value());
  ASSERT_TRUE(add_scene(folder, "Two").has_value());
  // Leaves one step on each stack. Otherwise undo or redo could refuse for want of a step before
  // the file is looked at.
  ASSERT_TRUE(project_.step_timeline(folder, true).has_value());
  const std::string newer = R"({"type": "timeline", "version": 7, "id": "t"})";
  put(folder + "/metadata.json", newer);
  const std::string message = "this timeline was written by a newer Corvalen (version 7)";
  EXPECT_EQ(failure(add_scene(folder, "Three")), message);
  EXPECT_EQ(failure(project_.step_timeline(folder, true)), message);
  EXPECT_EQ(failure(project_.step_timeline(folder, false)), message);
  EXPECT_EQ(file(folder + "/metadata.json"), newer);
  // A refusal because of the file must not use up the steps, which are still there once the file
  // can be read again.
  EXPECT_EQ(stacks(folder), Sizes(1, 1));
}

TEST_F(TimelineStorage, AFailedSaveOfAnEditChangesNothing) {
  const std::string folder = film();
  ASSERT_TRUE(add_scene(folder, "One").has_value());
  // Puts one step on redo. A successful new edit would clear it, so its survival below shows that
  // the history is changed only when the save succeeds.
  ASSERT_TRUE(project_.step_timeline(folder, true).has_value());
  const std::string before = file(folder + "/metadata.json");
  // Every path is refused, so it does not matter under which name the project tries to write.
  store_->refuse_writes([](std::string_view) { return true; });
  const auto edited = add_scene(folder, "Two");
  EXPECT_EQ(failure(edited), "No space left on device (os error 28)");
  EXPECT_EQ(file(folder + "/metadata.json"), before);
  EXPECT_EQ(stacks(folder), Sizes(0, 1));
}

TEST_F(TimelineStorage, AnUndoWhoseSaveFailsDropsItsSnapshot) {
  const std::string folder = film();
  ASSERT_TRUE(add_scene(folder, "One").has_value());
  ASSERT_TRUE(add_scene(folder, "Two").has_value());
  const std::string two = file(folder + "/metadata.json");
  store_->refuse_writes([](std::string_view) { return true; });
  EXPECT_EQ(failure(project_.step_timeline(folder, true)), "No space left on device (os error 28)");
  EXPECT_EQ(file(folder + "/metadata.json"), two);
  // The state with one scene is gone from undo, and redo did not gain anything.
  EXPECT_EQ(stacks(folder), Sizes(1, 0));
  store_->accept_writes();
  const auto back = project_.step_timeline(folder, true);
  ASSERT_TRUE(back.has_value()) << failure(back);
  // The lost step would have led to the timeline with "One", so this undo goes from two scenes
  // directly to none.
  EXPECT_TRUE(back->scenes.empty());
}

TEST_F(TimelineStorage, CreatingLeavesTheEmptyFolderWhenTheFileCannotBeWritten) {
  // Refuses only the timeline file, so that creating the folder before it can still succeed.
  store_->refuse_writes([](std::string_view path) { return path.ends_with("metadata.json"); });
  EXPECT_EQ(failure(project_.create_timeline("", "Film")), "No space left on device (os error 28)");
  EXPECT_TRUE(std::filesystem::is_directory(on_disk("Film")));
  EXPECT_FALSE(exists("Film/metadata.json"));
}

TEST_F(TimelineStorage, EditsOfOneTimelineFromManyThreadsAllLand) {
  const std::string folder = film();
  constexpr int threads = 6;
  constexpr int per_thread = 10;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is copied because the loop changes its variable while the threads run;
    // everything else is shared by reference and outlives them.
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        EXPECT_TRUE(add_scene(folder, fmt::format("{}.{}", t, i)).has_value());
      }
    });
  }
  // All threads must be joined before the result is read, and also before the locals they refer to
  // go away.
  for (auto& worker : workers) {
    worker.join();
  }
  const Timeline timeline = project_.load_timeline(folder).value();
  // Two edits that read the same state would overwrite one another, and fewer than 60 scenes would
  // remain.
  EXPECT_EQ(timeline.scenes.size(), std::size_t{threads * per_thread});
  // 60 steps stay below the limit of 100, so none may have been dropped.
  EXPECT_EQ(stacks(folder), Sizes(threads * per_thread, 0));
}

// The timeline in the project folder itself is left out as well, along with those below folders
// whose names start with a dot.
TEST_F(TimelineStorage, ListsTimelinesOutsideTheArchiveAndHiddenFolders) {
  put("metadata.json", timeline_file);
  put("b/T/metadata.json", timeline_file);
  put("a/metadata.json", timeline_file);
  put(".archive/Old/metadata.json", timeline_file);
  put(".hidden/T/metadata.json", timeline_file);
  put("Voice/metadata.json", R"({"type": "recording"})");
  put("a/notes.md", "x");
  const auto listed = project_.timelines();
  ASSERT_TRUE(listed.has_value()) << failure(listed);
  std::vector<std::string> found;
  for (const auto& entry : *listed) {
    EXPECT_EQ(entry.kind, EntryKind::Timeline);
    found.push_back(entry.path);
  }
  // Compared in order: "a" comes first although "b/T" was written before it.
  EXPECT_EQ(found, (std::vector<std::string>{"a", "b/T"}));
}

TEST(TimelinePartMedia, FolderOfAPart) {
  // For the project folder itself the path must not begin with a slash.
  EXPECT_EQ(Project::part_media_folder("", "part-3"), "media/part-3");
  EXPECT_EQ(Project::part_media_folder("Films/Intro", "part-3"), "Films/Intro/media/part-3");
}

}  // namespace
}  // namespace corvalen
