/*
 * Checks the recording file reader and writer, the edit operations and the adding of takes by
 * running JSON literals through them and comparing whole results or exact messages. Text goes
 * through Recording::parse to a value, is changed by apply or add_take, and is then compared as a
 * value or through to_json, whose layout is pinned here too. Operations and take details are read
 * by their own deserialize, which takes an already parsed JSON value and fails with plain text,
 * while parse, apply and add_take fail with an error that has a message(). The tests share only
 * constants and small builders, so they can run in any order. A refused change must leave the
 * recording equal to what it was.
 */
#include "corvalen/recording.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvalen {
namespace {

// Every level carries unknown keys; the text is in the writer's own form, so it must come back
// byte for byte.
constexpr std::string_view rich_file = R"({
  "type": "recording",
  "version": 1,
  "id": "recording-0e51e55b",
  "lines": [
    {
      "id": "line-1",
      "title": "Intro \"cold\"",
      "text": "Hello there,\nfriend\t/ \\ é 🎙",
      "direction": "warm",
      "takes": [
        {
          "id": "take-1",
          "path": "takes/line-1/take-01.wav",
          "duration": 2.5,
          "recordedAt": "2024-05-01T10:00:00Z",
          "text": "Hello there",
          "kept": true,
          "peaks": [
            0,
            42,
            100
          ],
          "gain": -3,
          "meta": {
            "a": [
              1,
              {}
            ],
            "b": null
          }
        },
        {
          "id": "take-2",
          "path": "takes/line-1/take-02.wav",
          "duration": 1e-6,
          "recordedAt": "",
          "text": "bell \u0007"
        }
      ],
      "mood": "calm"
    },
    {
      "id": "line-3",
      "text": "",
      "takes": []
    }
  ],
  "nextLine": 4,
  "author": "agent",
  "empty": [],
  "zeta": {
    "m": true,
    "n": 100.0
  }
}
)";

// The same recording with its keys in another order and numbers in other spellings.
constexpr std::string_view rich_file_unsorted = R"({"zeta": {"n": 1e2, "m": true}, "empty": [],
  "nextLine": 4, "author": "agent", "id": "recording-0e51e55b", "lines": [
    {"mood": "calm", "takes": [
      {"meta": {"b": null, "a": [1, {}]}, "gain": -3, "peaks": [0, 42, 100], "kept": true,
       "text": "Hello there", "recordedAt": "2024-05-01T10:00:00Z", "duration": 2.50,
       "path": "takes/line-1/take-01.wav", "id": "take-1"},
      {"text": "bell \u0007", "kept": false, "peaks": [], "duration": 0.000001,
       "path": "takes/line-1/take-02.wav", "id": "take-2"}],
     "direction": "warm", "text": "Hello there,\nfriend\t\/ \\ \u00e9 🎙",
     "title": "Intro \"cold\"", "id": "line-1"},
    {"id": "line-3", "title": null, "direction": null}],
  "version": 1, "type": "recording"})";

// Only the duration has no default, as in the JSON form of the details, where it is the one
// required key.
TakeDetails details(double duration, std::string text = {}, std::vector<std::uint8_t> peaks = {},
                    std::string recorded_at = {}) {
  TakeDetails d;
  d.duration = duration;
  d.recorded_at = std::move(recorded_at);
  d.text = std::move(text);
  d.peaks = std::move(peaks);
  return d;
}

// Title and text stay unset, which is how the reader must deliver an update whose text is null and
// whose title is left out.
RecordingOp update_direction(std::string line_id, std::string direction) {
  RecordingOp::UpdateLine op;
  op.line_id = std::move(line_id);
  op.direction = std::move(direction);
  return op;
}

// Title, direction and index keep their defaults, so the line goes to the end of the recording
// when this is applied.
RecordingOp add_line(std::string text) {
  RecordingOp::AddLine op;
  op.text = std::move(text);
  return op;
}

// Reports a failed parse with the text and the message, then hands back an empty Recording so the
// caller can go on. It uses EXPECT because the ASSERT macros need a function returning void. The
// streamed part runs only on failure, so error() isn't touched on a good result.
Recording parsed(std::string_view text) {
  auto recording = Recording::parse(text);
  EXPECT_TRUE(recording) << text << ": " << recording.error().message();
  return recording ? *recording : Recording{};
}

TEST(RecordingFile, RichFileRoundTripsByteForByte) {
  const Recording recording = parsed(rich_file);
  // The comparison covers key order, indentation, number spelling such as 1e-6 and 100.0, escapes
  // and the final newline, so a change to any of them in the writer shows up here.
  EXPECT_EQ(recording.to_json(), rich_file);

  // The second text differs in more than order. An explicit false "kept", empty "peaks" and null
  // "title" vanish on writing, while the missing "recordedAt", "text" and "takes" come back as ""
  // and []. 2.50 becomes 2.5, 0.000001 becomes 1e-6, and 1e2 becomes 100.0. The unknown keys come
  // out sorted after the record's own: author, empty, zeta.
  const Recording unsorted = parsed(rich_file_unsorted);
  EXPECT_EQ(unsorted.to_json(), rich_file);
  // Equal values as well as equal text: spelling out a default in the file must not leave a trace
  // in memory.
  EXPECT_EQ(unsorted, recording);
}

TEST(RecordingFile, ValueFormHoldsTheFileMembers) {
  Recording recording = parsed(rich_file);
  // The value form must agree with the file text member for member, including unknown keys at
  // every level.
  EXPECT_EQ(recording.serialize(), json::parse(rich_file).value());

  // Infinity can't come from a file, since JSON has no spelling for it, so it is set in memory.
  // Both output paths must then write null to stay valid JSON. The compact text also shows that
  // the value form prints its keys sorted, with duration before id, unlike the file, where id
  // comes first.
  recording.lines[0].takes[1].duration = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::to_string(recording.serialize()
                                .if_object()
                                ->find("lines")
                                ->if_array()
                                ->at(0)
                                .if_object()
                                ->find("takes")
                                ->if_array()
                                ->at(1)),
            R"({"duration":null,"id":"take-2","path":"takes/line-1/take-02.wav","recordedAt":"",)"
            R"("text":"bell \u0007"})");
  // The comma after null matters: the take's other members must still follow it.
  EXPECT_NE(recording.to_json().find(R"("duration": null,)"), std::string::npos);
}

TEST(RecordingFile, KeptMembersNeverRepeatTheRecordsOwnKeys) {
  Recording recording;
  // Puts one of the record's own names among the unknown keys. The writer must drop it and write
  // the real, empty list, or the file would hold "lines" twice. The other key, "zz", goes through
  // and lands last.
  recording.kept_keys.set("lines", json::Value("other"));
  recording.kept_keys.set("zz", json::Value(1));
  EXPECT_EQ(recording.to_json(), R"({
  "type": "recording",
  "version": 1,
  "id": "recording",
  "lines": [],
  "zz": 1
}
)");
}

TEST(RecordingFile, WhatAFileMayLeaveOut) {
  // The type is the one key a file can't do without. The rest gets defaults, and writing makes
  // version, id and lines explicit. A next_line of 0 stands for no counter and is left out again.
  const Recording bare = parsed(R"({"type": "recording"})");
  EXPECT_EQ(bare.version, 1u);
  EXPECT_EQ(bare.id, "recording");
  EXPECT_TRUE(bare.lines.empty());
  EXPECT_EQ(bare.next_line, 0u);
  EXPECT_EQ(bare.to_json(), R"({
  "type": "recording",
  "version": 1,
  "id": "recording",
  "lines": []
}
)");

  // Version 0 is accepted and kept as it is; it isn't raised to 1. Version 2 is already refused as
  // newer.
  EXPECT_EQ(parsed(R"({"type": "recording", "version": 0})").version, 0u);
  // The counter is read leniently: a string, a negative, a fraction, null or a list counts as no
  // counter and doesn't refuse the file. That differs from version, where the wrong type is an
  // error.
  for (const char* next : {R"("7")", "-3", "7.0", "null", "[]"}) {
    // Doubled braces are literal braces to fmt; only the single pair takes the value.
    EXPECT_EQ(parsed(fmt::format(R"({{"type": "recording", "nextLine": {}}})", next)).next_line, 0u)
        << next;
  }
  // The largest 64-bit number must survive exactly. Going through a double would round it to 2^64,
  // which no longer fits.
  EXPECT_EQ(parsed(R"({"type": "recording", "nextLine": 18446744073709551615})").next_line,
            std::numeric_limits<std::uint64_t>::max());

  // A line needs only its id, and a take only id, path and duration.
  const Recording line = parsed(R"({"type": "recording", "lines": [{"id": "l"}]})");
  EXPECT_EQ(line.lines.at(0).text, "");
  EXPECT_TRUE(line.lines.at(0).takes.empty());
  const Recording take = parsed(
      R"({"type": "recording", "lines": [{"id": "l", "takes": [{"id": "t", "path": "p",
          "duration": 3}]}]})");
  EXPECT_EQ(take.lines.at(0).takes.at(0).duration, 3.0);
  EXPECT_FALSE(take.lines.at(0).takes.at(0).kept);
  // A whole number is accepted for a duration but written back as a float, so 3 turns into 3.0 on
  // the first save.
  EXPECT_NE(take.to_json().find(R"("duration": 3.0,)"), std::string::npos);
}

TEST(RecordingFile, RefusalsAndTheirMessages) {
  const std::string invalid = "metadata.json is not valid: ";
  const std::string not_recording = "metadata.json is not a recording";
  // Wraps one take in an otherwise valid recording, so that the take is the only thing left to
  // refuse.
  const auto with_take = [](std::string_view take) {
    return fmt::format(R"({{"type": "recording", "lines": [{{"id": "l", "takes": [{}]}}]}})", take);
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // The rows also fix the order of the checks. The type comes first: type 1 with version 9 is "not
  // a recording", not "newer". The version comes before the contents: a huge version with "lines":
  // 5 still asks for an update, so a future layout isn't reported as damage. That holds for
  // versions beyond 32 bits too, though -1, 1.5 and even 2.0 are invalid values for the field. A
  // take lacking both id and path is reported for its id.
  const std::vector<Case> cases = {
      {"{}", not_recording},
      {"[]", not_recording},
      {R"("recording")", not_recording},
      {R"({"type": "Recording"})", not_recording},
      {R"({"type": 1, "version": 9})", not_recording},
      {R"({"type": "timeline", "version": 4, "id": "t", "scenes": []})", not_recording},
      {R"({"type": "recording", "version": 2})",
       "this recording was written by a newer Corvalen (version 2); update the app to open it"},
      {R"({"type": "recording", "version": 18446744073709551615, "lines": 5})",
       "this recording was written by a newer Corvalen (version 18446744073709551615); update "
       "the app to open it"},
      {R"({"type": "recording", "version": 1.5})",
       invalid + "invalid type: floating point `1.5`, expected u32"},
      {R"({"type": "recording", "version": 2.0})",
       invalid + "invalid type: floating point `2.0`, expected u32"},
      {R"({"type": "recording", "version": -1})",
       invalid + "invalid value: integer `-1`, expected u32"},
      {R"({"type": "recording", "version": "1"})",
       invalid + "invalid type: string \"1\", expected u32"},
      {R"({"type": "recording", "id": null})", invalid + "invalid type: null, expected a string"},
      {R"({"type": "recording", "lines": null})",
       invalid + "invalid type: null, expected a sequence"},
      {R"({"type": "recording", "lines": [1]})",
       invalid + "invalid type: integer `1`, expected struct Line"},
      {R"({"type": "recording", "lines": [{"text": "a"}]})", invalid + "missing field `id`"},
      {R"({"type": "recording", "lines": [{"id": "a", "id": "b"}]})",
       invalid + "duplicate field `id`"},
      {R"({"type": "recording", "lines": [{"id": "a", "text": null}]})",
       invalid + "invalid type: null, expected a string"},
      {R"({"type": "recording", "lines": [{"id": "a", "takes": {}}]})",
       invalid + "invalid type: map, expected a sequence"},
      {with_take("true"), invalid + "invalid type: boolean `true`, expected struct Take"},
      {with_take(R"({"id": "t", "duration": 1})"), invalid + "missing field `path`"},
      {with_take(R"({"duration": 1})"), invalid + "missing field `id`"},
      {with_take(R"({"id": "t", "path": "p"})"), invalid + "missing field `duration`"},
      {with_take(R"({"id": "t", "path": "p", "duration": null})"),
       invalid + "invalid type: null, expected f64"},
      {with_take(R"({"id": "t", "path": "p", "duration": 1, "recordedAt": null})"),
       invalid + "invalid type: null, expected a string"},
      {with_take(R"({"id": "t", "path": "p", "duration": 1, "kept": "yes"})"),
       invalid + "invalid type: string \"yes\", expected a boolean"},
      {with_take(R"({"id": "t", "path": "p", "duration": 1, "peaks": [1, 300]})"),
       invalid + "invalid value: integer `300`, expected u8"},
      {with_take(R"({"id": "t", "path": "p", "duration": 1, "peaks": [-1]})"),
       invalid + "invalid value: integer `-1`, expected u8"},
      {with_take(R"({"id": "t", "path": "p", "duration": 1, "peaks": [1.5]})"),
       invalid + "invalid type: floating point `1.5`, expected u8"},
      {with_take(R"({"id": "t", "path": "p", "duration": 1, "kept": true, "kept": false})"),
       invalid + "duplicate field `kept`"},
  };
  for (const Case& c : cases) {
    auto recording = Recording::parse(c.text);
    // Stops the whole test at the first text that is wrongly accepted, because reading error()
    // from a good result would make no sense.
    ASSERT_FALSE(recording) << c.text;
    EXPECT_EQ(recording.error().message(), c.message) << c.text;
  }
}

TEST(RecordingFile, SyntaxErrorsCarryTheirPosition) {
  // Empty input, an object cut off after a comma, and text after a complete object. The last would
  // be "not a recording" without the trailing x, so syntax is checked over the whole text before
  // the type is looked at.
  for (std::string_view text : {"", "{\"type\": \"recording\",\n", "{} x"}) {
    auto recording = Recording::parse(text);
    ASSERT_FALSE(recording) << text;
    ASSERT_TRUE(recording.error().is<RecordingParseError::Invalid>());
    const std::string message = recording.error().message();
    EXPECT_TRUE(message.starts_with("metadata.json is not valid: ")) << message;
    // The position comes from the JSON parser's own error, which must be passed on unchanged
    // behind the prefix.
    EXPECT_EQ(message, "metadata.json is not valid: " + json::parse(text).error());
  }
}

// ---- Operations ------------------------------------------------------------------------------

// Recordings in compact form; `expected` is the recording after the operation, or the message.
struct OpCase {
  // Shown with each failure in the row, since the line number alone would be the same for the
  // whole table.
  std::string_view name;
  // Goes through the file reader, so defaults may be left out and the spacing is free.
  std::string_view before;
  std::string_view op;
  std::string_view after;    // empty when refused
  std::string_view applied;  // compact JSON, or the refusal's message
};

// The counter is one past the highest number, as it is after lines have been added in order.
constexpr std::string_view three_lines =
    R"({"type": "recording", "lines": [{"id": "line-1", "text": "a"},
        {"id": "line-2", "text": "b"}, {"id": "line-3", "text": "c"}], "nextLine": 4})";

// One line has a single take and the other has three, to reach both wordings of the removal
// refusal. There is no counter, and take-4 starts out kept so that it can be unkept.
constexpr std::string_view with_takes =
    R"({"type": "recording", "lines": [
        {"id": "line-1", "text": "a", "takes": [{"id": "take-1", "path": "p", "duration": 1}]},
        {"id": "line-2", "text": "b", "takes": [{"id": "take-2", "path": "p", "duration": 1},
          {"id": "take-3", "path": "p", "duration": 1},
          {"id": "take-4", "path": "p", "duration": 1, "kept": true}]}]})";

const OpCase op_cases[] = {
    {"first line", R"({"type": "recording"})",
     R"({"op": "addLine", "text": " Hello\u3000", "title": " Intro ", "direction": "  "})",
     R"({"type": "recording", "lines": [{"id": "line-1", "title": "Intro", "text": "Hello"}],
         "nextLine": 2})",
     R"({"id":"line-1","kind":"line"})"},
    {"numbers past the counter",
     R"({"type": "recording", "lines": [{"id": "line-1", "text": "a"},
         {"id": "line-7", "text": "b"}], "nextLine": 3})",
     R"({"op": "addLine", "text": "c"})",
     R"({"type": "recording", "lines": [{"id": "line-1", "text": "a"},
         {"id": "line-7", "text": "b"}, {"id": "line-8", "text": "c"}], "nextLine": 9})",
     R"({"id":"line-8","kind":"line"})"},
    {"counter past the numbers",
     R"({"type": "recording", "lines": [{"id": "line-1", "text": "a"}], "nextLine": 9})",
     R"({"op": "addLine", "text": "c", "index": 0})",
     R"({"type": "recording", "lines": [{"id": "line-9", "text": "c"},
         {"id": "line-1", "text": "a"}], "nextLine": 10})",
     R"({"id":"line-9","kind":"line"})"},
    {"no numbered line", R"({"type": "recording", "lines": [{"id": "intro", "text": "a"}]})",
     R"({"op": "addLine", "text": "c", "index": 1})",
     R"({"type": "recording", "lines": [{"id": "intro", "text": "a"},
         {"id": "line-1", "text": "c"}], "nextLine": 2})",
     R"({"id":"line-1","kind":"line"})"},
    {"index past the end", three_lines, R"({"op": "addLine", "text": "d", "index": 10})",
     R"({"type": "recording", "lines": [{"id": "line-1", "text": "a"},
         {"id": "line-2", "text": "b"}, {"id": "line-3", "text": "c"},
         {"id": "line-4", "text": "d"}], "nextLine": 5})",
     R"({"id":"line-4","kind":"line"})"},
    {"counter at its limit",
     R"({"type": "recording", "lines": [{"id": "line-5", "text": "a"}],
         "nextLine": 18446744073709551615})",
     R"({"op": "addLine", "text": "b"})",
     R"({"type": "recording", "lines": [{"id": "line-5", "text": "a"},
         {"id": "line-18446744073709551615", "text": "b"}], "nextLine": 18446744073709551615})",
     R"({"id":"line-18446744073709551615","kind":"line"})"},
    {"numbers exhausted: a free number, never one in use",
     R"({"type": "recording", "lines": [{"id": "line-18446744073709551615", "text": "a"},
         {"id": "line-1", "text": "b"}], "nextLine": 18446744073709551615})",
     R"({"op": "addLine", "text": "c"})",
     R"({"type": "recording", "lines": [{"id": "line-18446744073709551615", "text": "a"},
         {"id": "line-1", "text": "b"}, {"id": "line-2", "text": "c"}],
         "nextLine": 18446744073709551615})",
     R"({"id":"line-2","kind":"line"})"},
    {"blank words", three_lines, R"({"op": "addLine", "text": " \n\u2003"})", "",
     "a line needs words to read"},
    {"update", three_lines,
     R"({"op": "updateLine", "lineId": "line-2", "title": " T ", "text": " B ",
         "direction": "slow"})",
     R"({"type": "recording", "lines": [{"id": "line-1", "text": "a"},
         {"id": "line-2", "title": "T", "text": "B", "direction": "slow"},
         {"id": "line-3", "text": "c"}], "nextLine": 4})",
     R"({"kind":"nothing"})"},
    {"empty title removes, null keeps",
     R"({"type": "recording", "lines": [{"id": "l", "title": "T", "text": "a",
         "direction": "D"}]})",
     R"({"op": "updateLine", "lineId": "l", "title": "", "direction": null})",
     R"({"type": "recording", "lines": [{"id": "l", "text": "a", "direction": "D"}]})",
     R"({"kind":"nothing"})"},
    {"blank words before the missing line", three_lines,
     R"({"op": "updateLine", "lineId": "nope", "text": "  "})", "", "a line needs words to read"},
    {"update a missing line", three_lines,
     R"({"op": "updateLine", "lineId": "line-9", "title": "x"})", "",
     R"(there is no line "line-9" in this recording)"},
    {"move past the end", three_lines, R"({"op": "moveLine", "lineId": "line-1", "index": 99})",
     R"({"type": "recording", "lines": [{"id": "line-2", "text": "b"},
         {"id": "line-3", "text": "c"}, {"id": "line-1", "text": "a"}], "nextLine": 4})",
     R"({"kind":"nothing"})"},
    {"move to the front", three_lines, R"({"op": "moveLine", "lineId": "line-3", "index": 0})",
     R"({"type": "recording", "lines": [{"id": "line-3", "text": "c"},
         {"id": "line-1", "text": "a"}, {"id": "line-2", "text": "b"}], "nextLine": 4})",
     R"({"kind":"nothing"})"},
    {"move a missing line", three_lines, R"({"op": "moveLine", "lineId": "x", "index": 0})", "",
     R"(there is no line "x" in this recording)"},
    {"remove keeps the counter", three_lines, R"({"op": "removeLine", "lineId": "line-3"})",
     R"({"type": "recording", "lines": [{"id": "line-1", "text": "a"},
         {"id": "line-2", "text": "b"}], "nextLine": 4})",
     R"({"kind":"nothing"})"},
    {"remove a line with one take", with_takes, R"({"op": "removeLine", "lineId": "line-1"})", "",
     R"(line "line-1" has a take recorded; its takes stay with it, so it can't be removed )"
     R"((archive the whole recording instead))"},
    {"remove a line with three takes", with_takes, R"({"op": "removeLine", "lineId": "line-2"})",
     "",
     R"(line "line-2" has 3 takes recorded; its takes stay with it, so it can't be removed )"
     R"((archive the whole recording instead))"},
    {"remove a missing line", with_takes, R"({"op": "removeLine", "lineId": "line-3"})", "",
     R"(there is no line "line-3" in this recording)"},
    {"keep", with_takes, R"({"op": "keepTake", "takeId": "take-3", "kept": true})",
     R"({"type": "recording", "lines": [
        {"id": "line-1", "text": "a", "takes": [{"id": "take-1", "path": "p", "duration": 1}]},
        {"id": "line-2", "text": "b", "takes": [{"id": "take-2", "path": "p", "duration": 1},
          {"id": "take-3", "path": "p", "duration": 1, "kept": true},
          {"id": "take-4", "path": "p", "duration": 1, "kept": true}]}]})",
     R"({"kind":"nothing"})"},
    {"unkeep", with_takes, R"({"op": 4, "takeId": "take-4", "kept": false})",
     R"({"type": "recording", "lines": [
        {"id": "line-1", "text": "a", "takes": [{"id": "take-1", "path": "p", "duration": 1}]},
        {"id": "line-2", "text": "b", "takes": [{"id": "take-2", "path": "p", "duration": 1},
          {"id": "take-3", "path": "p", "duration": 1},
          {"id": "take-4", "path": "p", "duration": 1}]}]})",
     R"({"kind":"nothing"})"},
    {"keep a missing take", with_takes, R"({"op": "keepTake", "takeId": "take-9", "kept": true})",
     "", R"(there is no take "take-9" in this recording)"},
};

TEST(RecordingOps, Table) {
  for (const OpCase& c : op_cases) {
    SCOPED_TRACE(c.name);
    const Recording before = parsed(c.before);
    auto op = RecordingOp::deserialize(json::parse(c.op).value());
    ASSERT_TRUE(op) << op.error();
    // Works on a copy, because a refusal is compared with the untouched recording below.
    Recording recording = before;
    // The operation is moved into apply and must not be used after this.
    auto applied = recording.apply(std::move(*op));
    if (c.after.empty()) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().message(), c.applied);
      // Refusals have to be decided before anything is changed; a half-applied edit would fail
      // here.
      EXPECT_EQ(recording, before);
    } else {
      ASSERT_TRUE(applied) << applied.error().message();
      EXPECT_EQ(json::to_string(applied->serialize()), c.applied);
      // Both sides go through the writer, so the loose spelling in the table doesn't matter but
      // the order of lines and the counter do.
      EXPECT_EQ(recording.to_json(), parsed(c.after).to_json());
    }
  }
}

TEST(RecordingOps, RemovedNumberIsNotHandedOutAgain) {
  // The counter starts at 4, so "d" becomes line-4 and the counter 5. Removing line-4 leaves the
  // counter alone, and "e" becomes line-5 with the counter at 6. Going by the highest number in
  // use alone would give line-4 a second time.
  Recording recording = parsed(three_lines);
  ASSERT_TRUE(recording.apply(add_line("d")));
  ASSERT_TRUE(recording.apply(RecordingOp::RemoveLine{"line-4"}));
  auto applied = recording.apply(add_line("e"));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->id, "line-5");
  // The counter reaches the file, so a reread recording continues after it too.
  EXPECT_EQ(parsed(recording.to_json()).next_line, 6u);
}

TEST(RecordingOps, ReaderAcceptsAndIgnoresExtras) {
  // Unknown keys are skipped even when repeated; only a repeated known key is an error. A null
  // index or title reads the same as a missing one.
  auto add = RecordingOp::deserialize(
      json::parse(R"({"op": "addLine", "text": "a", "index": null, "colour": "red",
                      "colour": "blue", "title": null})")
          .value());
  ASSERT_TRUE(add) << add.error();
  EXPECT_EQ(*add, RecordingOp(add_line("a")));
  EXPECT_EQ(add->tag(), "addLine");

  // The operation may be named by its position, counted from 0, so 1 is updateLine and 4 is
  // keepTake. Reordering the operations would change what such input means. The empty direction
  // must arrive as an empty string, not as unset: for a title, the table shows that empty removes
  // and null keeps.
  auto update = RecordingOp::deserialize(
      json::parse(R"({"op": 1, "lineId": "l", "text": null, "direction": ""})").value());
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(*update, update_direction("l", ""));
}

TEST(RecordingOps, ReaderRefusals) {
  // These fail on form alone, before any recording is involved. Null is refused where a value is
  // required, as for the index of moveLine, though addLine takes a null index. Names are
  // case-sensitive, and 1.0 isn't accepted as an index.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"op": "moveLine", "lineId": "l"})", "missing field `index`"},
      {R"({"lineId": "l"})", "missing field `op`"},
      {R"({"op": "addLine"})", "missing field `text`"},
      {R"({"op": "fly"})",
       "unknown variant `fly`, expected one of `addLine`, `updateLine`, `moveLine`, "
       "`removeLine`, `keepTake`"},
      {R"({"op": "AddLine", "text": "a"})",
       "unknown variant `AddLine`, expected one of `addLine`, `updateLine`, `moveLine`, "
       "`removeLine`, `keepTake`"},
      {R"({"op": 5})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"op": -1})", "invalid value: integer `-1`, expected variant index 0 <= i < 5"},
      {R"({"op": null})", "invalid type: null, expected variant identifier"},
      {R"({"op": "addLine", "op": "addLine", "text": "a"})", "duplicate field `op`"},
      {R"({"op": "addLine", "text": "a", "text": "b"})", "duplicate field `text`"},
      {R"({"op": "moveLine", "lineId": "l", "index": -1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"op": "moveLine", "lineId": "l", "index": 1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"op": "moveLine", "lineId": "l", "index": null})", "invalid type: null, expected u64"},
      {R"({"op": "addLine", "text": "a", "index": -2})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"op": "keepTake", "takeId": "t", "kept": null})",
       "invalid type: null, expected a boolean"},
      {R"({"op": "removeLine", "lineId": 3})", "invalid type: integer `3`, expected a string"},
      {R"(["addLine", "a"])", "invalid type: sequence, expected enum RecordingOp"},
  };
  for (const auto& [text, message] : cases) {
    auto op = RecordingOp::deserialize(json::parse(text).value());
    ASSERT_FALSE(op) << text;
    EXPECT_EQ(op.error(), message) << text;
  }
}

// ---- Takes -----------------------------------------------------------------------------------

constexpr std::string_view take_ids_file =
    R"({"type": "recording", "lines": [
        {"id": "line-1", "text": "Words of one", "takes": [{"id": "take-1", "path": "p",
          "duration": 1}]},
        {"id": "line-2", "text": "b", "takes": [{"id": "take-4", "path": "p", "duration": 1}]},
        {"id": "line-3", "text": "c"}]})";

TEST(RecordingTakes, IdsCountOverTheWholeRecording) {
  // The highest take id, take-4, sits on another line than the one being added to. Counting only
  // within line-1 would give take-2, and counting takes would give take-3.
  Recording recording = parsed(take_ids_file);
  auto id = recording.add_take("line-1", "takes/line-1/take-02.wav",
                               details(1.5, " Hello ", {0, 100, 101, 255}, "now"));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "take-5");
  const Take& take = recording.lines[0].takes.at(1);
  EXPECT_EQ(take.id, "take-5");
  // The path is stored as given; its 02 has no bearing on the id.
  EXPECT_EQ(take.path, "takes/line-1/take-02.wav");
  EXPECT_EQ(take.duration, 1.5);
  EXPECT_EQ(take.recorded_at, "now");
  // Spoken text that has words keeps its surrounding spaces, unlike the text of a line, which is
  // trimmed.
  EXPECT_EQ(take.text, " Hello ");
  EXPECT_FALSE(take.kept);
  // Peaks are capped at 100 on adding, so 101 and 255 both become 100.
  EXPECT_EQ(take.peaks, (std::vector<std::uint8_t>{0, 100, 100, 100}));
  EXPECT_TRUE(take.kept_keys.empty());

  // Text made only of white space, here a tab and an ideographic space, counts as none, and the
  // take gets the line's own text, "c".
  auto next = recording.add_take("line-3", "q", details(2, "\t\u3000"));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "take-6");
  EXPECT_EQ(recording.lines[2].takes.at(0).text, "c");
}

TEST(RecordingTakes, Refusals) {
  const Recording before = parsed(take_ids_file);
  // NaN needs its own check, since it compares false with everything and would slip past a plain
  // "not above zero" test. Infinity is above zero but has no JSON number to be saved as.
  const double refused[] = {0.0,
                            -0.0,
                            -1.0,
                            std::nan(""),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (double duration : refused) {
    // The missing line gives the same message, which fixes the order: the duration is checked
    // before the line is looked up.
    for (std::string_view line : {"line-1", "missing"}) {
      Recording recording = before;
      auto id = recording.add_take(line, "p", details(duration));
      ASSERT_FALSE(id) << duration;
      EXPECT_EQ(id.error().message(), "a take must be longer than nothing");
      EXPECT_EQ(recording, before);
    }
  }
  Recording recording = before;
  auto id = recording.add_take("line-9", "p", details(1));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), R"(there is no line "line-9" in this recording)");
  EXPECT_EQ(recording, before);

  // The smallest positive double is accepted, so there is no minimum length beyond being above
  // zero.
  auto tiny = recording.add_take("line-3", "p", details(std::numeric_limits<double>::denorm_min()));
  EXPECT_TRUE(tiny);
}

TEST(RecordingTakes, NeverRepeatAnIdAtTheLargestNumber) {
  Recording recording = parsed(
      R"({"type": "recording", "lines": [{"id": "l", "takes": [
          {"id": "take-18446744073709551615", "path": "p", "duration": 1},
          {"id": "take-1", "path": "p", "duration": 1}]}]})");
  // The highest id is the largest 64-bit number, so adding one would wrap round to 0. The search
  // for a free number passes take-1, which is in use, and settles on take-2.
  auto id = recording.add_take("l", "p", details(1));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "take-2");
}

TEST(RecordingTakes, DetailsReader) {
  // The keys path, lineId and audio aren't part of the details and are ignored. A missing text
  // reads as empty, and the peak of 255 comes through unchanged because the cap belongs to
  // add_take.
  auto details = TakeDetails::deserialize(
      json::parse(R"({"path": "Voice", "lineId": "line-1", "audio": "UklGRg==", "duration": 2,
                      "recordedAt": "2024-05-01T10:00:00Z", "peaks": [0, 255]})")
          .value());
  ASSERT_TRUE(details) << details.error();
  EXPECT_EQ(
      *details,
      (TakeDetails{
          .duration = 2.0, .recorded_at = "2024-05-01T10:00:00Z", .text = "", .peaks = {0, 255}}));

  // A peak of 256 is refused here because it doesn't fit a byte, whereas 101 to 255 pass and are
  // lowered later.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"text": "a"})", "missing field `duration`"},
      {R"({"duration": null})", "invalid type: null, expected f64"},
      {R"({"duration": 1, "peaks": [256]})", "invalid value: integer `256`, expected u8"},
      {R"({"duration": 1, "recordedAt": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"duration": 1, "duration": 2})", "duplicate field `duration`"},
      {"[]", "invalid type: sequence, expected struct TakeDetails"},
  };
  for (const auto& [text, message] : cases) {
    auto read = TakeDetails::deserialize(json::parse(text).value());
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST(RecordingTakes, AppliedForm) {
  // The kind tells the caller what the id refers to. With nothing created, the id key is left out
  // altogether, not written as null or empty.
  EXPECT_EQ(json::to_string(RecordingApplied::take("take-3").serialize()),
            R"({"id":"take-3","kind":"take"})");
  EXPECT_EQ(json::to_string(RecordingApplied::nothing().serialize()), R"({"kind":"nothing"})");
}

}  // namespace
}  // namespace corvalen
