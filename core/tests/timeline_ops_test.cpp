/*
 * Checks operations on a timeline held in memory: how they are read from JSON, what they do to the
 * scenes, and which ids they hand out. The main table keeps the timeline before, the operations
 * and the timeline after as JSON text; its test parses them, applies the operations in turn with
 * apply_inner, calls normalize after an accepted one and stops at a refusal. A refusal must leave
 * the timeline equal to a copy taken just before the operation. Other tests build operations
 * directly where JSON cannot express the value, or go no further than the reader and compare its
 * messages. Nothing here touches the disk.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "corvalen/timeline.hpp"

namespace corvalen {
namespace {

// Wraps a JSON array of scenes in the smallest version 4 document and parses it. The text is
// inserted as it stands, so the argument must be the complete array with its brackets. Cases use
// this for the expected timeline as well as for the starting one, which puts both through the same
// reader.
Timeline timeline_with(const std::string& scenes) {
  auto t =
      Timeline::parse(R"({"type": "timeline", "version": 4, "id": "t", "scenes": )" + scenes + "}");
  // An ASSERT would need a function that returns void, so a bad text is only recorded here and the
  // test goes on. The streamed message is evaluated only when the check fails, which is why
  // calling error() in it is fine after a good parse.
  EXPECT_TRUE(t) << scenes << ": " << t.error().message();
  // The empty timeline keeps a failed parse from being dereferenced. The test has already been
  // marked as failed at this point.
  return t ? *t : Timeline{};
}

// One scene whose part "part-1" has three options, the first selected.
const std::string three_options =
    R"([{"id": "scene-1", "duration": 4, "parts": [{"id": "part-1", "name": "Visuals",
         "options": [{"id": "option-1", "path": "a"}, {"id": "option-2", "path": "b"},
                     {"id": "option-3", "path": "c"}]}]}])";

// The same scene as three_options, with the selection written out. Tests that start without a
// selection and end with one compare three_options with this. The option id is pasted between
// quotes without escaping, so it must be a plain id such as "option-2".
std::string three_options_selecting(const std::string& option) {
  return R"([{"id": "scene-1", "duration": 4, "parts": [{"id": "part-1", "name": "Visuals",
         "options": [{"id": "option-1", "path": "a"}, {"id": "option-2", "path": "b"},
                     {"id": "option-3", "path": "c"}], "selectedOptionId": ")" +
         option + R"("}]}])";
}

// The three durations differ, so a case that moves or removes a scene also shows a mix-up between
// an id and the contents that belong to it.
const std::string three_scenes =
    R"([{"id": "scene-1", "duration": 1}, {"id": "scene-2", "duration": 2},
        {"id": "scene-3", "duration": 3}])";

// The part numbers run 1, 2, 3 in the first scene and jump to 7 in the second, and the options are
// spread over both scenes. A new part must therefore become part-8 even when it is added to the
// first scene, and a new option option-3; counting only within a scene would give part-4.
const std::string two_scenes_with_parts =
    R"([{"id": "scene-1", "duration": 4, "parts": [
          {"id": "part-1", "name": "Visuals", "options": [{"id": "option-1", "path": "a"}]},
          {"id": "part-2", "name": "Voice"}, {"id": "part-3", "name": "Music"}]},
        {"id": "scene-2", "duration": 2, "parts": [
          {"id": "part-7", "name": "Visuals", "options": [{"id": "option-2", "path": "b"}]}]}])";

// One row of the table. A row with several operations is judged only by its last outcome and the
// final scenes, so anything that must be seen in between needs a row of its own.
struct OpCase {
  std::string name;
  std::string before;   // the scenes of the timeline
  std::string ops;      // a JSON array of operations, applied in order
  std::string outcome;  // the last Applied as compact JSON, or the refusal's message
  std::string after;    // the scenes afterwards; empty for a refusal (nothing may change)
};

// Shared by addScene, addPart and updatePart, which refuse a blank name with the same words. A
// name is blank when nothing is left after trimming, as with " \t".
const std::string part_needs_name = R"(a part needs a name, such as "Visuals" or "Narration")";
// The limit itself is allowed: one row adds a scene of 0.25 seconds and gets it, another asks for
// 0.2499 and gets this message.
const std::string too_short = "a scene must last at least 0.25 seconds";

// These objects are built at run time in the order they are defined in this file, and the rows
// copy the strings above. A shared string used by a row must therefore be defined before the
// table. Several refusal rows contain two mistakes at once, for example a short duration and an
// unknown scene, to pin down which one is reported.
const OpCase op_cases[] = {
    // addScene
    {"bare addScene", "[]", R"([{"op": "addScene"}])", R"({"id":"scene-1","kind":"scene"})",
     R"([{"id": "scene-1", "duration": 4.0}])"},
    {"scene ids follow the largest number",
     R"([{"id": "scene-2", "duration": 1}, {"id": "scene-10", "duration": 1},
         {"id": "intro", "duration": 1}])",
     R"([{"op": "addScene", "duration": 0.25}])", R"({"id":"scene-11","kind":"scene"})",
     R"([{"id": "scene-2", "duration": 1}, {"id": "scene-10", "duration": 1},
         {"id": "intro", "duration": 1}, {"id": "scene-11", "duration": 0.25}])"},
    {"addScene with parts, trimmed texts, rounding and index 0",
     R"([{"id": "scene-1", "duration": 1, "parts": [{"id": "part-7", "name": "x"}]}])",
     R"([{"op": "addScene", "index": 0, "title": "  Opening ", "script": "   ",
          "notes": "calm", "duration": 1.23456,
          "parts": [{"name": " Visuals "}, {"name": "Voice", "continues": true}]}])",
     R"({"id":"scene-2","kind":"scene"})",
     R"([{"id": "scene-2", "title": "Opening", "notes": "calm", "duration": 1.235, "parts": [
           {"id": "part-8", "name": "Visuals"},
           {"id": "part-9", "name": "Voice", "continues": true}]},
         {"id": "scene-1", "duration": 1, "parts": [{"id": "part-7", "name": "x"}]}])"},
    {"addScene past the end appends", three_scenes,
     R"([{"op": "addScene", "index": 3}, {"op": "addScene", "index": 99}])",
     R"({"id":"scene-5","kind":"scene"})",
     R"([{"id": "scene-1", "duration": 1}, {"id": "scene-2", "duration": 2},
         {"id": "scene-3", "duration": 3}, {"id": "scene-4", "duration": 4},
         {"id": "scene-5", "duration": 4}])"},
    {"a length too large to scale is kept as it is", "[]",
     R"([{"op": "addScene", "duration": 1e306}])", R"({"id":"scene-1","kind":"scene"})",
     R"([{"id": "scene-1", "duration": 1e306}])"},
    {"blank part name adds nothing", "[]",
     R"([{"op": "addScene", "parts": [{"name": "ok"}, {"name": " \t"}]}])", part_needs_name, ""},
    {"a bad duration is reported before a bad part name", "[]",
     R"([{"op": "addScene", "duration": 0.2499, "parts": [{"name": ""}]}])", too_short, ""},
    {"negative duration", "[]", R"([{"op": "addScene", "duration": -1}])", too_short, ""},
    // updateScene
    {"updateScene clears, keeps and rounds halves away from zero",
     R"([{"id": "scene-1", "title": "T", "script": "S", "notes": "N", "duration": 1}])",
     R"([{"op": "updateScene", "sceneId": "scene-1", "title": "", "script": null,
          "notes": " new ", "duration": 2.0625}])",
     R"({"kind":"nothing"})",
     R"([{"id": "scene-1", "script": "S", "notes": "new", "duration": 2.063}])"},
    {"updateScene tests the duration before the scene", three_scenes,
     R"([{"op": "updateScene", "sceneId": "nowhere", "duration": 0.1}])", too_short, ""},
    {"updateScene of a missing scene", three_scenes,
     R"([{"op": "updateScene", "sceneId": "Scene-1", "title": "x"}])",
     R"(there is no scene "Scene-1" in this timeline)", ""},
    // moveScene, removeScene
    {"moveScene past the end", three_scenes,
     R"([{"op": "moveScene", "sceneId": "scene-1", "index": 99}])", R"({"kind":"nothing"})",
     R"([{"id": "scene-2", "duration": 2}, {"id": "scene-3", "duration": 3},
         {"id": "scene-1", "duration": 1}])"},
    {"moveScene to where it is", three_scenes,
     R"([{"op": "moveScene", "sceneId": "scene-1", "index": 0}])", R"({"kind":"nothing"})",
     three_scenes},
    {"moveScene into the middle", three_scenes,
     R"([{"op": "moveScene", "sceneId": "scene-3", "index": 1}])", R"({"kind":"nothing"})",
     R"([{"id": "scene-1", "duration": 1}, {"id": "scene-3", "duration": 3},
         {"id": "scene-2", "duration": 2}])"},
    {"the number of a removed highest scene comes back", three_scenes,
     R"([{"op": "removeScene", "sceneId": "scene-3"}, {"op": 0, "duration": 3}])",
     R"({"id":"scene-3","kind":"scene"})", three_scenes},
    {"removeScene of a missing scene", three_scenes,
     R"([{"op": "removeScene", "sceneId": "scene-4"}])",
     R"(there is no scene "scene-4" in this timeline)", ""},
    // addPart
    {"addPart numbers over the whole timeline and ignores unknown members", two_scenes_with_parts,
     R"([{"op": "addPart", "sceneId": "scene-1", "name": " Narration ", "index": 1,
          "continues": true, "colour": "red"}])",
     R"({"id":"part-8","kind":"part"})",
     R"([{"id": "scene-1", "duration": 4, "parts": [
           {"id": "part-1", "name": "Visuals", "options": [{"id": "option-1", "path": "a"}]},
           {"id": "part-8", "name": "Narration", "continues": true},
           {"id": "part-2", "name": "Voice"}, {"id": "part-3", "name": "Music"}]},
         {"id": "scene-2", "duration": 2, "parts": [
           {"id": "part-7", "name": "Visuals", "options": [{"id": "option-2", "path": "b"}]}]}])"},
    {"addPart tests the name before the scene", three_scenes,
     R"([{"op": "addPart", "sceneId": "nowhere", "name": "  "}])", part_needs_name, ""},
    {"addPart to a missing scene", three_scenes,
     R"([{"op": "addPart", "sceneId": "nowhere", "name": "Music"}])",
     R"(there is no scene "nowhere" in this timeline)", ""},
    // updatePart
    {"updatePart renames, stores a rounded trimStart and sets continues", three_options,
     R"([{"op": "updatePart", "partId": "part-1", "name": " Pictures ", "trimStart": 1.50049,
          "continues": true}])",
     R"({"kind":"nothing"})",
     R"([{"id": "scene-1", "duration": 4, "parts": [{"id": "part-1", "name": "Pictures",
         "options": [{"id": "option-1", "path": "a"}, {"id": "option-2", "path": "b"},
                     {"id": "option-3", "path": "c"}], "trimStart": 1.5, "continues": true}]}])"},
    {"updatePart with trimStart 0 or less removes it",
     R"([{"id": "s", "duration": 1, "parts": [{"id": "p", "name": "n", "trimStart": 2}]}])",
     R"([{"op": "updatePart", "partId": "p", "trimStart": 0},
         {"op": "updatePart", "partId": "p", "trimStart": 3},
         {"op": "updatePart", "partId": "p", "trimStart": -2}])",
     R"({"kind":"nothing"})",
     R"([{"id": "s", "duration": 1, "parts": [{"id": "p", "name": "n"}]}])"},
    {"updatePart with an empty name", three_options,
     R"([{"op": "updatePart", "partId": "nowhere", "name": "", "trimStart": 1}])", part_needs_name,
     ""},
    {"updatePart of a missing part", three_options,
     R"([{"op": "updatePart", "partId": "part-9", "continues": false}])",
     R"(there is no part "part-9" in this timeline)", ""},
    // movePart, removePart
    {"movePart stays in its scene", two_scenes_with_parts,
     R"([{"op": "movePart", "partId": "part-1", "index": 50}])", R"({"kind":"nothing"})",
     R"([{"id": "scene-1", "duration": 4, "parts": [
           {"id": "part-2", "name": "Voice"}, {"id": "part-3", "name": "Music"},
           {"id": "part-1", "name": "Visuals", "options": [{"id": "option-1", "path": "a"}]}]},
         {"id": "scene-2", "duration": 2, "parts": [
           {"id": "part-7", "name": "Visuals", "options": [{"id": "option-2", "path": "b"}]}]}])"},
    {"removePart takes every part of the id from its scene only",
     R"([{"id": "s1", "duration": 1, "parts": [{"id": "p", "name": "a"}, {"id": "q", "name": "b"},
                                                {"id": "p", "name": "c"}]},
         {"id": "s2", "duration": 1, "parts": [{"id": "p", "name": "d"}]}])",
     R"([{"op": "removePart", "partId": "p"}])", R"({"kind":"nothing"})",
     R"([{"id": "s1", "duration": 1, "parts": [{"id": "q", "name": "b"}]},
         {"id": "s2", "duration": 1, "parts": [{"id": "p", "name": "d"}]}])"},
    {"removePart of a missing part", two_scenes_with_parts,
     R"([{"op": "removePart", "partId": "part-4"}])",
     R"(there is no part "part-4" in this timeline)", ""},
    // addOption
    {"option ids count over the whole timeline", two_scenes_with_parts,
     R"([{"op": "addOption", "partId": "part-2", "option": {"path": " v.wav ", "label": "  ",
          "prompt": " say hi ", "model": "voice-1", "extra": 1}},
         {"op": "addOption", "partId": "part-7", "option": {"path": "c"}}])",
     R"({"id":"option-4","kind":"option"})",
     R"([{"id": "scene-1", "duration": 4, "parts": [
           {"id": "part-1", "name": "Visuals", "options": [{"id": "option-1", "path": "a"}]},
           {"id": "part-2", "name": "Voice", "options": [{"id": "option-3", "path": " v.wav ",
             "prompt": "say hi", "model": "voice-1"}]},
           {"id": "part-3", "name": "Music"}]},
         {"id": "scene-2", "duration": 2, "parts": [
           {"id": "part-7", "name": "Visuals", "options": [{"id": "option-2", "path": "b"},
             {"id": "option-4", "path": "c"}], "selectedOptionId": "option-2"}]}])"},
    {"addOption with select moves the selection", three_options_selecting("option-2"),
     R"([{"op": "addOption", "partId": "part-1", "option": {"path": "d"}, "select": true}])",
     R"({"id":"option-4","kind":"option"})",
     R"([{"id": "scene-1", "duration": 4, "parts": [{"id": "part-1", "name": "Visuals",
         "options": [{"id": "option-1", "path": "a"}, {"id": "option-2", "path": "b"},
                     {"id": "option-3", "path": "c"}, {"id": "option-4", "path": "d"}],
         "selectedOptionId": "option-4"}]}])"},
    {"addOption to a missing part", three_options,
     R"([{"op": "addOption", "partId": "scene-1", "option": {"path": "d"}}])",
     R"(there is no part "scene-1" in this timeline)", ""},
    // selectOption
    {"selectOption", three_options,
     R"([{"op": "selectOption", "partId": "part-1", "optionId": "option-3"},
         {"op": "selectOption", "partId": "part-1", "optionId": "option-3"}])",
     R"({"id":"option-3","kind":"option"})", three_options_selecting("option-3")},
    {"selectOption does not search other parts", two_scenes_with_parts,
     R"([{"op": "selectOption", "partId": "part-1", "optionId": "option-2"}])",
     R"(part "part-1" has no option "option-2")", ""},
    // stepOption
    {"stepOption from the last wraps to the first", three_options_selecting("option-3"),
     R"([{"op": "stepOption", "partId": "part-1", "delta": 1}])",
     R"({"id":"option-1","kind":"option"})", three_options_selecting("option-1")},
    {"stepOption back from the first wraps to the last", three_options,
     R"([{"op": "stepOption", "partId": "part-1", "delta": -1}])",
     R"({"id":"option-3","kind":"option"})", three_options_selecting("option-3")},
    {"stepOption by 0 keeps", three_options_selecting("option-2"),
     R"([{"op": "stepOption", "partId": "part-1", "delta": 0}])",
     R"({"id":"option-2","kind":"option"})", three_options_selecting("option-2")},
    {"stepOption by 7", three_options, R"([{"op": "stepOption", "partId": "part-1", "delta": 7}])",
     R"({"id":"option-2","kind":"option"})", three_options_selecting("option-2")},
    // -2147483648 = -(3 * 715827882 + 2), so from position 0 it lands on position 1.
    {"stepOption by the most negative delta", three_options,
     R"([{"op": "stepOption", "partId": "part-1", "delta": -2147483648}])",
     R"({"id":"option-2","kind":"option"})", three_options_selecting("option-2")},
    {"stepOption on a part without options", two_scenes_with_parts,
     R"([{"op": "stepOption", "partId": "part-3", "delta": 1}])",
     R"(part "part-3" has no options to choose between)", ""},
    // removeOption
    {"removing the selected middle option selects the next", three_options_selecting("option-2"),
     R"([{"op": "removeOption", "partId": "part-1", "optionId": "option-2"}])",
     R"({"kind":"nothing"})",
     R"([{"id": "scene-1", "duration": 4, "parts": [{"id": "part-1", "name": "Visuals",
         "options": [{"id": "option-1", "path": "a"}, {"id": "option-3", "path": "c"}],
         "selectedOptionId": "option-3"}]}])"},
    {"removing the selected last option selects the new last", three_options_selecting("option-3"),
     R"([{"op": "removeOption", "partId": "part-1", "optionId": "option-3"}])",
     R"({"kind":"nothing"})",
     R"([{"id": "scene-1", "duration": 4, "parts": [{"id": "part-1", "name": "Visuals",
         "options": [{"id": "option-1", "path": "a"}, {"id": "option-2", "path": "b"}],
         "selectedOptionId": "option-2"}]}])"},
    {"removing an unselected option keeps the selection", three_options_selecting("option-3"),
     R"([{"op": "removeOption", "partId": "part-1", "optionId": "option-1"}])",
     R"({"kind":"nothing"})",
     R"([{"id": "scene-1", "duration": 4, "parts": [{"id": "part-1", "name": "Visuals",
         "options": [{"id": "option-2", "path": "b"}, {"id": "option-3", "path": "c"}],
         "selectedOptionId": "option-3"}]}])"},
    {"removing the only option", two_scenes_with_parts,
     R"([{"op": "removeOption", "partId": "part-7", "optionId": "option-2"}])",
     R"({"kind":"nothing"})",
     R"([{"id": "scene-1", "duration": 4, "parts": [
           {"id": "part-1", "name": "Visuals", "options": [{"id": "option-1", "path": "a"}]},
           {"id": "part-2", "name": "Voice"}, {"id": "part-3", "name": "Music"}]},
         {"id": "scene-2", "duration": 2, "parts": [{"id": "part-7", "name": "Visuals"}]}])"},
    {"removeOption of an option of another part", two_scenes_with_parts,
     R"([{"op": "removeOption", "partId": "part-7", "optionId": "option-1"}])",
     R"(part "part-7" has no option "option-1")", ""},
};

// Runs the rows one after another. A fatal check in one row leaves the whole test, so the rows
// after it do not run; the plain expectations let the loop go on.
TEST(TimelineOps, Table) {
  for (const OpCase& c : op_cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for the row, so no row depends on what an earlier one did.
    Timeline timeline = timeline_with(c.before);
    auto ops = json::parse(c.ops);
    // Both halves matter: the text must be valid JSON and its top level an array, since the loop
    // below dereferences the result of if_array().
    ASSERT_TRUE(ops && ops->if_array()) << c.ops;
    // Overwritten by each operation, so the last one decides. In the row that adds scenes at index
    // 3 and index 99, the first makes scene-4 and the second scene-5, and only scene-5 is
    // compared.
    std::string outcome;
    for (const json::Value& v : *ops->if_array()) {
      auto op = TimelineOp::deserialize(v);
      // A row is meant to test applying, so an operation that cannot even be read is a mistake in
      // the table and ends the test. The reader's refusals have their own test below.
      ASSERT_TRUE(op) << op.error();
      // Taken inside the loop rather than once per row, because earlier operations of the same row
      // may rightly have changed the timeline.
      const Timeline before = timeline;
      auto applied = timeline.apply_inner(*op);
      if (!applied) {
        outcome = applied.error().message();
        EXPECT_EQ(timeline, before) << "a refused operation changed the timeline";
        // Stops here so that the message stays the outcome; a later operation that succeeded would
        // overwrite it and hide the refusal.
        break;
      }
      // Done between operations and not just at the end, so the next one starts from a normalized
      // timeline. A refused operation skips it, which keeps the comparison with the copy about
      // apply_inner alone.
      timeline.normalize();
      outcome = json::to_string(applied->serialize());
    }
    EXPECT_EQ(outcome, c.outcome);
    // Refusal rows leave this text empty, and for them the comparison inside the loop has already
    // been made. An expected timeline without scenes would have to be written as "[]", not as an
    // empty string.
    if (!c.after.empty()) {
      // Both sides are written by to_json, so spacing and line breaks in the raw strings of the
      // table do not count.
      EXPECT_EQ(timeline.to_json(), timeline_with(c.after).to_json());
    }
  }
}

// Values that JSON cannot carry reach the operations from the tools.
TEST(TimelineOps, NonFiniteValuesAreRefusedFirst) {
  // Infinity and NaN have no spelling in JSON, so these operations are built as values instead of
  // being parsed.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Timeline timeline = timeline_with(three_options);
  const Timeline before = timeline;
  // Each operation carries a second mistake, an empty part name or an id that does not exist.
  // Getting the message about the number shows that this check comes before the others.
  const std::pair<TimelineOp, std::string> cases[] = {
      {TimelineOp::AddScene{.duration = inf, .parts = {NewPart{.name = ""}}},
       "duration must be a finite number"},
      {TimelineOp::UpdateScene{.scene_id = "nowhere", .duration = nan},
       "duration must be a finite number"},
      {TimelineOp::UpdatePart{.part_id = "nowhere", .name = "", .trim_start = -inf},
       "trimStart must be a finite number"},
  };
  for (const auto& [op, message] : cases) {
    // One timeline serves the whole list. That works only because no operation here may change it,
    // which the last check of the loop confirms before the next operation runs.
    auto applied = timeline.apply_inner(op);
    ASSERT_FALSE(applied) << message;
    EXPECT_EQ(applied.error().message(), message);
    // NaN is unequal to itself, so a NaN that had slipped into a stored duration would also make
    // this comparison fail.
    EXPECT_EQ(timeline, before);
  }
}

// A JSON text that is well formed but is not a valid operation, with the exact message expected
// from the reader.
struct ReaderCase {
  std::string json;
  std::string message;
};

// Pins the wording of the reader's messages. Unlike the errors from applying, the error here is
// compared directly as text, without a call to message().
TEST(TimelineOps, ReaderRefusals) {
  // The numbers sit just outside their ranges: an operation may be given by index from 0 to 11, so
  // 12 and -1 are refused, and 2147483648 is one more than a signed 32-bit integer holds. Several
  // rows show where null is not accepted as absent, such as "continues" in addPart.
  const ReaderCase cases[] = {
      {R"({"sceneId": "scene-1"})", "missing field `op`"},
      {R"({"op": "moveScene", "sceneId": "scene-1"})", "missing field `index`"},
      {R"({"op": "moveScene", "index": 1})", "missing field `sceneId`"},
      {R"({"op": "addScene", "op": "addScene"})", "duplicate field `op`"},
      {R"({"op": "removeScene", "sceneId": "a", "sceneId": "b"})", "duplicate field `sceneId`"},
      {R"({"op": "addOption", "partId": "p", "option": {"path": "a", "path": "b"}})",
       "duplicate field `path`"},
      {R"({"op": "AddScene"})",
       "unknown variant `AddScene`, expected one of `addScene`, `updateScene`, `moveScene`, "
       "`removeScene`, `addPart`, `updatePart`, `movePart`, `removePart`, `addOption`, "
       "`selectOption`, `stepOption`, `removeOption`"},
      {R"({"op": 12})", "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {R"({"op": -1})", "invalid value: integer `-1`, expected variant index 0 <= i < 12"},
      {R"({"op": null})", "invalid type: null, expected variant identifier"},
      {R"({"op": "addPart", "sceneId": "s", "name": "n", "continues": null})",
       "invalid type: null, expected a boolean"},
      {R"({"op": "addScene", "parts": null})", "invalid type: null, expected a sequence"},
      {R"({"op": "addScene", "parts": [{"continues": true}]})", "missing field `name`"},
      {R"({"op": "addOption", "partId": "p", "option": {"path": "a"}, "select": null})",
       "invalid type: null, expected a boolean"},
      {R"({"op": "addOption", "partId": "p"})", "missing field `option`"},
      {R"({"op": "addOption", "partId": "p", "option": "a.png"})",
       "invalid type: string \"a.png\", expected struct NewOption"},
      {R"({"op": "stepOption", "partId": "p", "delta": 2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"op": "stepOption", "partId": "p", "delta": 1.0})",
       "invalid type: floating point `1.0`, expected i32"},
      {R"({"op": "moveScene", "sceneId": "s", "index": -1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"op": "updateScene", "sceneId": "s", "duration": "4"})",
       "invalid type: string \"4\", expected f64"},
      {"[]", "invalid type: sequence, expected enum TimelineOp"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    // Makes sure that the refusal comes from deserialize and not from the JSON parser. The rows
    // that give a key twice rely on this: the parser has to let both through for the reader to
    // report the duplicate.
    ASSERT_TRUE(v) << c.json;
    auto op = TimelineOp::deserialize(*v);
    ASSERT_FALSE(op) << c.json;
    EXPECT_EQ(op.error(), c.message) << c.json;
  }
}

// The counterpart of the refusals: null stands for an absent value in these fields, and an
// operation may be named by its index.
TEST(TimelineOps, ReaderFillsAbsentAndDefaultFields) {
  auto v = json::parse(R"({"op": 0, "index": null, "title": null, "duration": 2})");
  ASSERT_TRUE(v);
  auto op = TimelineOp::deserialize(*v);
  ASSERT_TRUE(op) << op.error();
  // Index 0 is addScene, the first name in the list of variants. Comparing the whole value also
  // proves that the null index and title were left unset, because nothing but the duration is
  // given on the right.
  EXPECT_EQ(*op, TimelineOp(TimelineOp::AddScene{.duration = 2.0}));

  // Null is accepted for "continues" here, while addPart refuses it.
  v = json::parse(R"({"op": "updatePart", "partId": "p", "continues": null, "trimStart": 0})");
  ASSERT_TRUE(v);
  op = TimelineOp::deserialize(*v);
  ASSERT_TRUE(op) << op.error();
  // The zero must arrive as a value and not as absent, because applying a trimStart of 0 is how a
  // stored one is removed.
  EXPECT_EQ(*op, TimelineOp(TimelineOp::UpdatePart{.part_id = "p", .trim_start = 0.0}));
  EXPECT_EQ(op->tag(), "updatePart");
}

// The ids already taken and the id that next_id must give for the prefix "scene".
struct IdCase {
  std::vector<std::string> in_use;
  std::string expected;
};

// The normal rule is the largest number found after the prefix, plus one, and 1 when none is
// found.
TEST(TimelineOps, NextId) {
  // Leading zeros and a single plus sign still count as a number: "scene-007" leads to 8 and
  // "scene-+3" to 4. In the last row the largest 64-bit number is taken, so the search starts from
  // the bottom: 1 is held by "scene-01", 2 by "scene-2", and 3 is the first one free although 4 is
  // taken.
  const IdCase cases[] = {
      {{}, "scene-1"},
      {{"scene-2", "scene-10", "intro"}, "scene-11"},
      {{"scene-007"}, "scene-8"},
      {{"scene-+3"}, "scene-4"},
      {{"scene-x", "scene--2", "Scene-9", "scene-", "scene-+", "scene-++1", "scene-1a"}, "scene-1"},
      {{"part-5", "option-9"}, "scene-1"},
      {{"scene-18446744073709551616"}, "scene-1"},  // beyond 64 bits: does not count
      {{"scene-18446744073709551614"}, "scene-18446744073709551615"},
      // The count is exhausted: the smallest number no id holds.
      {{"scene-18446744073709551615"}, "scene-1"},
      {{"scene-2", "scene-18446744073709551615", "scene-01", "scene-4"}, "scene-3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_id("scene", c.in_use), c.expected) << ::testing::PrintToString(c.in_use);
  }
}

TEST(TimelineOps, AppliedJson) {
  // With nothing made there is no "id" member at all, rather than an empty or null one.
  EXPECT_EQ(json::to_string(Applied::nothing().serialize()), R"({"kind":"nothing"})");
  EXPECT_EQ(json::to_string(Applied::part("part-2").serialize()),
            R"({"id":"part-2","kind":"part"})");
}

// The order is that of the scenes, and within a scene that of its parts.
TEST(TimelineOps, PartIdsInTimelineOrder) {
  const Timeline timeline = timeline_with(two_scenes_with_parts);
  EXPECT_EQ(timeline.part_ids(),
            (std::vector<std::string>{"part-1", "part-2", "part-3", "part-7"}));
}

}  // namespace
}  // namespace corvalen
