/*
 * Feeds JSON text to Timeline::parse and compares the result with exact expected text, so both the
 * accepted format and its spelling on disk are pinned. Accepted text goes on through to_json or
 * serialize, while refused text is judged by the wording of its error message. Versions 2 and 3
 * take the same entry point and come out as version 4, which is then parsed a second time to show
 * that the conversion is stable. The larger tests loop over tables of cases, and the tests share
 * nothing but constant strings, so they can run in any order.
 */
#include "corvalen/timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace corvalen {
namespace {

// Every level carries unknown keys; the text is in the writer's own form, so it must come back
// byte for byte.
constexpr std::string_view rich_file = R"({
  "type": "timeline",
  "version": 4,
  "id": "timeline-0a1b2c3d",
  "scenes": [
    {
      "id": "scene-1",
      "title": "Opening \"shot\"",
      "script": "Line one\nline two\t/ \\ é 🎬",
      "notes": "bell \u0007 here",
      "duration": 2.5,
      "parts": [
        {
          "id": "part-1",
          "name": "Visuals",
          "options": [
            {
              "id": "option-1",
              "path": "media/part-1/a.png",
              "label": "A",
              "prompt": "a sunrise",
              "model": "imagegen",
              "rating": 5,
              "tags": [
                "warm",
                {
                  "a": null,
                  "b": false
                }
              ]
            },
            {
              "id": "option-2",
              "path": "media/part-1/b.png"
            }
          ],
          "selectedOptionId": "option-2",
          "trimStart": 0.00001,
          "continues": true,
          "colour": "red"
        },
        {
          "id": "part-2",
          "name": "Music",
          "options": [],
          "continues": true
        }
      ],
      "mood": {
        "energy": -3,
        "tempo": 1e+16
      }
    },
    {
      "id": "scene-2",
      "duration": 1e-6,
      "parts": []
    }
  ],
  "author": "agent",
  "empty": {},
  "list": []
}
)";

// The same timeline with its keys in another order and numbers in other spellings.
constexpr std::string_view rich_file_unsorted = R"({
  "list": [], "scenes": [
    {"parts": [
      {"colour": "red", "continues": true, "trimStart": 1e-5, "selectedOptionId": "option-2",
       "options": [
         {"tags": ["warm", {"b": false, "a": null}], "rating": 5, "model": "imagegen",
          "prompt": "a sunrise", "label": "A", "path": "media/part-1/a.png", "id": "option-1"},
         {"path": "media/part-1/b.png", "id": "option-2", "label": null}],
       "name": "Visuals", "id": "part-1"},
      {"name": "Music", "id": "part-2", "continues": true, "selectedOptionId": "gone"}],
     "mood": {"tempo": 10000000000000000.0, "energy": -3},
     "duration": 2.50, "notes": "bell \u0007 here", "script": "Line one\nline two\t\/ \\ \u00e9 🎬",
     "title": "Opening \"shot\"", "id": "scene-1"},
    {"id": "scene-2", "duration": 0.000001, "title": null}],
  "id": "timeline-0a1b2c3d", "empty": {}, "author": "agent", "version": 4, "type": "timeline"
})";

// Two inputs must lead to the same bytes: the canonical text itself, then a shuffled spelling of
// it. The second shows what the writer normalises. Known keys return to a fixed order with kept
// keys sorted after them, 1e-5 becomes 0.00001, and 2.50 becomes 2.5. A null title or label
// disappears, and absent "parts" or "options" come back as empty arrays.
TEST(TimelineFile, RichFileRoundTripsByteForByte) {
  auto timeline = Timeline::parse(rich_file);
  ASSERT_TRUE(timeline) << timeline.error().message();
  EXPECT_EQ(timeline->to_json(), rich_file);

  // Part "part-2" selects "gone" here but has no options, so the selection has to vanish on
  // reading for the bytes to match.
  auto unsorted = Timeline::parse(rich_file_unsorted);
  ASSERT_TRUE(unsorted) << unsorted.error().message();
  EXPECT_EQ(unsorted->to_json(), rich_file);
  // Equality is checked apart from the text, because a difference that the writer does not print
  // would pass the line above.
  EXPECT_EQ(*unsorted, *timeline);
}

// The value form prints its keys in byte order, unlike to_json, which puts type, version and id
// first. Comparing it with the parsed source text therefore checks the members and their values
// but not the layout.
TEST(TimelineFile, ValueFormHoldsTheFileMembers) {
  auto timeline = Timeline::parse(rich_file);
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->serialize(), json::parse(rich_file).value());
  // This part has no selection and no trim start, and both are left out rather than written as
  // null. An empty options list is still written.
  EXPECT_EQ(json::to_string(timeline->scenes[0].parts[1].serialize()),
            R"({"continues":true,"id":"part-2","name":"Music","options":[]})");

  // Built in memory to get an infinite trim start, for which JSON has no number. The member stays
  // present as null instead of being dropped, whereas "continues", left at its default, is
  // omitted.
  Part part;
  part.id = "p";
  part.name = "n";
  part.trim_start = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::to_string(part.serialize()),
            R"({"id":"p","name":"n","options":[],"trimStart":null})");
}

// Keys the format does not know still count as data: changing only the rating from 5 to 4 must
// make two timelines unequal. Otherwise a comparison could report no change while such a key had
// been altered.
TEST(TimelineFile, KeptKeysChangeEquality) {
  auto a = Timeline::parse(rich_file);
  ASSERT_TRUE(a);
  // The edit below goes three levels deep into a copy and must not reach the original. If both
  // changed together they would compare equal and the check would fail.
  Timeline b = *a;
  b.scenes.edit(0).parts.edit(0).options.edit(0).kept.set("rating", json::Value(4));
  EXPECT_NE(*a, b);
}

// A kept key that matches one of the record's own keys must lose, since writing both would give an
// object with a duplicate key. Both writers are checked, because to_json and serialize produce
// their output in different forms.
TEST(TimelineFile, KeptMembersNeverRepeatTheRecordsOwnKeys) {
  Timeline timeline;
  timeline.id = "t";
  timeline.kept.set("id", json::Value("other"));
  timeline.kept.set("zz", json::Value(1));
  Scene scene;
  scene.id = "s";
  // The scene has no title of its own, so nothing would be written under that key. The kept value
  // must still not take its place: the key is reserved even while it is unset.
  scene.kept.set("title", json::Value("kept"));
  timeline.scenes.push_back(scene);
  const std::string text = timeline.to_json();
  EXPECT_EQ(text.find("other"), std::string::npos) << text;
  EXPECT_EQ(text.find("kept"), std::string::npos) << text;
  // Only "zz" survives among the kept keys. The scene's untouched duration appears as 0.0, so a
  // default duration is written and not omitted.
  EXPECT_EQ(json::to_string(timeline.serialize()),
            R"({"id":"t","scenes":[{"duration":0.0,"id":"s","parts":[]}],"type":"timeline",)"
            R"("version":4,"zz":1})");
}

// The six lines are the two braces, type, version, id and scenes. An empty array stays on one line
// as [], and the text ends with a newline after the closing brace.
TEST(TimelineFile, EmptyTimelineIsSixLines) {
  Timeline timeline;
  timeline.id = "timeline-00000000";
  EXPECT_EQ(timeline.to_json(),
            "{\n  \"type\": \"timeline\",\n  \"version\": 4,\n  \"id\": \"timeline-00000000\",\n"
            "  \"scenes\": []\n}\n");
}

// Four parts cover the selection rule. With no selection the first option is taken (o1), an
// unknown id such as o9 falls back to the first (o3), and a valid id is kept even when it is not
// the first (o4). A part without options ends up with no selection, although o1 exists in another
// part, so the lookup stays within the part.
TEST(TimelineFile, ReadingNormalisesSelections) {
  auto timeline = Timeline::parse(R"({"type": "timeline", "version": 4, "id": "a", "id": "b",
    "scenes": [{"id": "s", "duration": 4, "parts": [
      {"id": "p1", "name": "n", "options": [{"id": "o1", "path": "x"}, {"id": "o2", "path": "y"}]},
      {"id": "p2", "name": "n", "selectedOptionId": "o9",
       "options": [{"id": "o3", "path": "x"}, {"id": "o4", "path": "y"}]},
      {"id": "p3", "name": "n", "selectedOptionId": "o4",
       "options": [{"id": "o3", "path": "x"}, {"id": "o4", "path": "y"}]},
      {"id": "p4", "name": "n", "selectedOptionId": "o1", "continues": false}]}]})");
  ASSERT_TRUE(timeline) << timeline.error().message();
  // The id is given twice in the text, and the later one wins.
  EXPECT_EQ(timeline->id, "b");
  const auto& parts = timeline->scenes[0].parts;
  EXPECT_EQ(parts[0].selected_option_id, "o1");
  EXPECT_EQ(parts[1].selected_option_id, "o3");
  EXPECT_EQ(parts[2].selected_option_id, "o4");
  EXPECT_EQ(parts[3].selected_option_id, std::nullopt);
  // An integer in the text is accepted where a floating point number is expected.
  EXPECT_EQ(timeline->scenes[0].duration, 4.0);
}

// One rejected input and the error it must give.
struct Refusal {
  std::string text;
  // Compared as a whole, prefix included, so rewording any message means changing its cases here.
  std::string message;
};

// Pastes raw JSON in as the value of "scenes" without quoting or checking it, which lets a case
// pass null or an object where an array belongs.
std::string v4_with_scenes(const std::string& scenes) {
  return R"({"type": "timeline", "version": 4, "id": "t", "scenes": )" + scenes + "}";
}

// The cases fix the order in which problems are found: syntax first, then the type, then the
// version, and only then the fields. An object without a type is thus "not a timeline" even though
// its version and id are absent too.
TEST(TimelineFile, RefusalsAndTheirMessages) {
  // The type is matched exactly, so different case or a leading space is refused, as is a document
  // whose top level is not an object.
  const std::string not_timeline = "this folder's metadata.json is not a timeline";
  // Covers versions 0 and 1 and also a version that does not read as an unsigned 64-bit integer:
  // absent, a string, negative, or written as 4.0 or 4e0. The limit shows in two neighbours:
  // 18446744073709551615 is reported as a newer version, while 18446744073709551616 no longer fits
  // and lands here.
  const std::string too_old =
      "this timeline was made in Corvalen Old; its entries point at clips, not files, so it "
      "opens there";
  const std::string unreadable = "the timeline file cannot be read: ";
  // Leaves two arrays and two objects open. A case that uses it must end with }]}] to close the
  // part, the parts list, the scene and the scenes list; the helper adds the final brace.
  const std::string part_with =
      R"([{"id": "s", "duration": 1, "parts": [{"id": "p", "name": "n", )";
  // Columns count from 1, so in "{} x" the stray x is at column 4. A member that is null is not
  // the same as one that is absent: "parts" may be missing but not null, and the same holds for
  // "entries" in version 2. Version 2 sections may also be written as arrays, where position
  // replaces the key. They need at least 4 elements and take at most 9, which is why lengths 3 and
  // 10 are tried.
  const Refusal cases[] = {
      {"{} x", unreadable + "trailing characters at line 1 column 4"},
      {"{}", not_timeline},
      {"[]", not_timeline},
      {R"("timeline")", not_timeline},
      {R"({"type": "Timeline", "version": 4})", not_timeline},
      {R"({"type": "recording", "version": 4})", not_timeline},
      {R"({"type": " timeline", "version": 4})", not_timeline},
      {R"({"type": "timeline"})", too_old},
      {R"({"type": "timeline", "version": "4"})", too_old},
      {R"({"type": "timeline", "version": 4.0})", too_old},
      {R"({"type": "timeline", "version": 4e0})", too_old},
      {R"({"type": "timeline", "version": -4})", too_old},
      {R"({"type": "timeline", "version": 0})", too_old},
      {R"({"type": "timeline", "version": 1})", too_old},
      {R"({"type": "timeline", "version": 18446744073709551616})", too_old},
      {R"({"type": "timeline", "version": 5})",
       "this timeline was written by a newer Corvalen (version 5)"},
      {R"({"type": "timeline", "version": 18446744073709551615})",
       "this timeline was written by a newer Corvalen (version 18446744073709551615)"},
      {R"({"type": "timeline", "version": 4})", unreadable + "missing field `id`"},
      {v4_with_scenes("null"), unreadable + "invalid type: null, expected a sequence"},
      {v4_with_scenes("{}"), unreadable + "invalid type: map, expected a sequence"},
      {v4_with_scenes("[[]]"), unreadable + "invalid type: sequence, expected struct Scene"},
      {v4_with_scenes(R"([{"parts": []}])"), unreadable + "missing field `id`"},
      {v4_with_scenes(R"([{"id": "s"}])"), unreadable + "missing field `duration`"},
      // Members are examined in byte order of their keys: "duration" before "id".
      {v4_with_scenes(R"([{"id": 5, "duration": null}])"),
       unreadable + "invalid type: null, expected f64"},
      {v4_with_scenes(R"([{"id": "s", "duration": "4"}])"),
       unreadable + "invalid type: string \"4\", expected f64"},
      {v4_with_scenes(R"([{"id": "s", "duration": 1, "title": 3}])"),
       unreadable + "invalid type: integer `3`, expected a string"},
      {v4_with_scenes(R"([{"id": "s", "duration": 1, "parts": null}])"),
       unreadable + "invalid type: null, expected a sequence"},
      {v4_with_scenes(R"([{"id": "s", "duration": 1, "parts": [true]}])"),
       unreadable + "invalid type: boolean `true`, expected struct Part"},
      {v4_with_scenes(R"([{"id": "s", "duration": 1, "parts": [{"id": "p"}]}])"),
       unreadable + "missing field `name`"},
      {v4_with_scenes(part_with + R"("continues": null}]}])"),
       unreadable + "invalid type: null, expected a boolean"},
      {v4_with_scenes(part_with + R"("trimStart": true}]}])"),
       unreadable + "invalid type: boolean `true`, expected f64"},
      {v4_with_scenes(part_with + R"("options": null}]}])"),
       unreadable + "invalid type: null, expected a sequence"},
      {v4_with_scenes(part_with + R"("options": ["a.png"]}]}])"),
       unreadable + "invalid type: string \"a.png\", expected struct MediaOption"},
      {v4_with_scenes(part_with + R"("options": [{"id": "o"}]}]}])"),
       unreadable + "missing field `path`"},
      {v4_with_scenes(part_with + R"("options": [{"id": "o", "path": 1.5}]}]}])"),
       unreadable + "invalid type: floating point `1.5`, expected a string"},
      // A version-3 part keeps a name of the wrong kind for the reader to refuse.
      {R"({"type": "timeline", "version": 3, "id": "t", "scenes": [{"id": "s", "duration": 1,
          "parts": [{"id": "p", "name": 5}]}]})",
       unreadable + "invalid type: integer `5`, expected a string"},
      {R"({"type": "timeline", "version": 2, "entries": {}})",
       unreadable + "invalid type: map, expected a sequence"},
      {R"({"type": "timeline", "version": 2, "entries": null})",
       unreadable + "invalid type: null, expected a sequence"},
      {R"({"type": "timeline", "version": 2, "entries": [5]})",
       unreadable + "invalid type: integer `5`, expected struct LaneSection"},
      {R"({"type": "timeline", "version": 2, "entries": [{"id": "a", "startTime": 0,
          "duration": 1}]})",
       unreadable + "missing field `trackId`"},
      {R"({"type": "timeline", "version": 2, "entries": [{"id": "a", "trackId": "voice",
          "startTime": 0, "duration": 1, "options": null}]})",
       unreadable + "invalid type: null, expected a sequence"},
      {R"({"type": "timeline", "version": 2, "entries": [["a", "visuals", 0]]})",
       unreadable + "invalid length 3, expected struct LaneSection with at least 4 elements"},
      {R"({"type": "timeline", "version": 2, "entries": [["a", "visuals", "0", 1]]})",
       unreadable + "invalid type: string \"0\", expected f64"},
      {R"({"type": "timeline", "version": 2,
          "entries": [["a", "visuals", 0, 1, null, null, [], null, null, 1]]})",
       unreadable + "invalid length 10, expected struct LaneSection with at most 9 elements"},
  };
  for (const auto& c : cases) {
    auto timeline = Timeline::parse(c.text);
    // Has to stop the test, because the next line reads the error and an accepted timeline has
    // none. The input is printed because the loop gives no other hint of which case failed.
    ASSERT_FALSE(timeline) << c.text;
    EXPECT_EQ(timeline.error().message(), c.message) << c.text;
  }
}

// Empty text is a syntax error and not "not a timeline". The expected message stops before the
// column number, so that number is left open.
TEST(TimelineFile, EmptyTextIsUnreadableAtItsEnd) {
  auto timeline = Timeline::parse("");
  ASSERT_FALSE(timeline);
  EXPECT_TRUE(timeline.error().is<ParseError::Unreadable>());
  EXPECT_TRUE(timeline.error().message().starts_with(
      "the timeline file cannot be read: EOF while parsing a value at line 1 column "))
      << timeline.error().message();
}

// An older file and the full version 4 text it must turn into, final newline included. The name
// only labels a failure.
struct Conversion {
  std::string name;
  std::string input;
  std::string expected;
};

// In version 3 a part's name is chosen in steps: an existing name, then a trimmed label that is
// not blank, then the title-cased kind, then "Part". So "  Intro " gives "Intro", a blank label
// without a kind gives "Part", and the label 5 is skipped in favour of "b-roll". An empty kind
// still counts and gives an empty name. The old kind and label are not carried over.
TEST(TimelineFile, OlderVersionsBecomeVersionFour) {
  // In version 2 scenes are cut where visuals start. With visuals at 2 and 5, the last ending at
  // 8, the scenes last 2, 3 and 3 seconds. A voice section starting at 1.9999995 counts as
  // starting at 2, so it gives scene-2 its script, leaves scene-1 alone and is not marked as
  // continuing. In the tie at 10, the last scene is measured from 10 to the end at 30, giving 20
  // seconds despite the 0.25 before it. Part ids count on across scenes. An id that is absent or
  // not a string becomes "timeline", but an empty one stays.
  const Conversion cases[] = {
      {"version 3 names parts from label or kind",
       R"({"type": "timeline", "version": 3, "id": "t3", "scenes": [{"id": "scene-1",
          "duration": 4, "parts": [{"id": "p1", "kind": "narration"},
          {"id": "p2", "kind": "narration", "label": "  Intro "}, {"id": "p3", "label": " "},
          {"id": "p4", "kind": ""}, {"id": "p5", "name": "Keep", "kind": "x", "label": "y"},
          {"id": "p6", "kind": "b-roll", "label": 5}, {"id": "p7", "kind": "ßtring"}]}]})",
       R"({
  "type": "timeline",
  "version": 4,
  "id": "t3",
  "scenes": [
    {
      "id": "scene-1",
      "duration": 4.0,
      "parts": [
        {
          "id": "p1",
          "name": "Narration",
          "options": []
        },
        {
          "id": "p2",
          "name": "Intro",
          "options": []
        },
        {
          "id": "p3",
          "name": "Part",
          "options": []
        },
        {
          "id": "p4",
          "name": "",
          "options": []
        },
        {
          "id": "p5",
          "name": "Keep",
          "options": []
        },
        {
          "id": "p6",
          "name": "B-roll",
          "options": []
        },
        {
          "id": "p7",
          "name": "SString",
          "options": []
        }
      ]
    }
  ]
}
)"},
      {"version 2 without entries", R"({"type": "timeline", "version": 2, "id": 7})",
       R"({
  "type": "timeline",
  "version": 4,
  "id": "timeline",
  "scenes": []
}
)"},
      {"a lone voice section", R"({"type": "timeline", "version": 2, "id": "",
          "entries": [{"id": "v", "trackId": "voice", "startTime": 0, "duration": 10,
                       "notes": "  Hello there "}]})",
       R"({
  "type": "timeline",
  "version": 4,
  "id": "",
  "scenes": [
    {
      "id": "scene-1",
      "script": "Hello there",
      "duration": 10.0,
      "parts": [
        {
          "id": "part-1",
          "name": "Voice",
          "options": []
        }
      ]
    }
  ]
}
)"},
      {"cuts at visuals, voice within a millionth of a second",
       R"({"type": "timeline", "version": 2, "id": "tl", "entries": [
          {"id": "a", "trackId": "visuals", "startTime": 5, "duration": 3},
          {"id": "b", "trackId": "visuals", "startTime": 2, "duration": 3, "label": " Dawn ",
           "notes": "sun"},
          {"id": "n", "trackId": "voice", "startTime": 1.9999995, "duration": 2, "notes": "Hi"},
          {"id": "e", "trackId": "voice", "startTime": 0.5, "duration": 1, "notes": " "}]})",
       R"({
  "type": "timeline",
  "version": 4,
  "id": "tl",
  "scenes": [
    {
      "id": "scene-1",
      "duration": 2.0,
      "parts": [
        {
          "id": "part-1",
          "name": "Voice",
          "options": []
        }
      ]
    },
    {
      "id": "scene-2",
      "title": "Dawn",
      "script": "Hi",
      "notes": "sun",
      "duration": 3.0,
      "parts": [
        {
          "id": "part-2",
          "name": "Visuals",
          "options": []
        },
        {
          "id": "part-3",
          "name": "Voice",
          "options": []
        }
      ]
    },
    {
      "id": "scene-3",
      "duration": 3.0,
      "parts": [
        {
          "id": "part-4",
          "name": "Visuals",
          "options": []
        }
      ]
    }
  ]
}
)"},
      // Equal start times keep file order (the second cut gets 0.25 s), music that runs on
      // continues, other tracks only stretch the end, and "extra" members that would collide
      // with the timeline's own keys are dropped.
      {"music, ties, positional sections and extra",
       R"({"type": "timeline", "version": 2, "junk": 1,
          "extra": {"zeta": {"b": 2, "a": 1}, "id": "x", "scenes": 5, "type": "y",
                    "version": 9, "alpha": true},
          "entries": [
            {"id": "v1", "trackId": "visuals", "startTime": 0, "duration": 10, "colour": "red",
             "options": [{"id": "o1", "path": "a.png", "seed": 3}, {"id": "o2", "path": "b.png"}],
             "selectedOptionId": "nope", "trimStart": 1.5},
            ["v2", "visuals", 10, 10, null, "two"],
            {"id": "m", "trackId": "music", "startTime": 0, "duration": 20},
            {"id": "x", "trackId": "sfx", "startTime": 0, "duration": 30},
            {"id": "v0", "trackId": "visuals", "startTime": 10, "duration": 1}]})",
       R"({
  "type": "timeline",
  "version": 4,
  "id": "timeline",
  "scenes": [
    {
      "id": "scene-1",
      "duration": 10.0,
      "parts": [
        {
          "id": "part-1",
          "name": "Visuals",
          "options": [
            {
              "id": "o1",
              "path": "a.png",
              "seed": 3
            },
            {
              "id": "o2",
              "path": "b.png"
            }
          ],
          "selectedOptionId": "o1",
          "trimStart": 1.5
        },
        {
          "id": "part-2",
          "name": "Music",
          "options": []
        }
      ]
    },
    {
      "id": "scene-2",
      "notes": "two",
      "duration": 0.25,
      "parts": [
        {
          "id": "part-3",
          "name": "Visuals",
          "options": []
        },
        {
          "id": "part-4",
          "name": "Music",
          "options": [],
          "continues": true
        }
      ]
    },
    {
      "id": "scene-3",
      "duration": 20.0,
      "parts": [
        {
          "id": "part-5",
          "name": "Visuals",
          "options": []
        },
        {
          "id": "part-6",
          "name": "Music",
          "options": [],
          "continues": true
        }
      ]
    }
  ],
  "alpha": true,
  "zeta": {
    "a": 1,
    "b": 2
  }
}
)"},
      // The end overflows to infinity: the last scene keeps the largest finite length, and a
      // span too large to scale to milliseconds stays unrounded.
      {"overflowing times",
       R"({"type": "timeline", "version": 2, "entries": [
          {"id": "a", "trackId": "visuals", "startTime": 1e308, "duration": 1e308},
          {"id": "b", "trackId": "visuals", "startTime": -0.0, "duration": 1}]})",
       R"({
  "type": "timeline",
  "version": 4,
  "id": "timeline",
  "scenes": [
    {
      "id": "scene-1",
      "duration": 1e+308,
      "parts": [
        {
          "id": "part-1",
          "name": "Visuals",
          "options": []
        }
      ]
    },
    {
      "id": "scene-2",
      "duration": 1.7976931348623157e+308,
      "parts": [
        {
          "id": "part-2",
          "name": "Visuals",
          "options": []
        }
      ]
    }
  ]
}
)"},
  };
  for (const auto& c : cases) {
    auto timeline = Timeline::parse(c.input);
    ASSERT_TRUE(timeline) << c.name << ": " << timeline.error().message();
    // Held in a variable so that the second parse reads exactly the text that was compared.
    const std::string text = timeline->to_json();
    EXPECT_EQ(text, c.expected) << c.name;
    // What was converted must read again as the same timeline.
    auto again = Timeline::parse(text);
    // This time the text takes the version 4 path. Results of the conversion, such as the 0.25
    // second scene or the selection moved from "nope" to "o1", must already be in a form that
    // reading leaves unchanged.
    ASSERT_TRUE(again) << c.name << ": " << again.error().message();
    EXPECT_EQ(*again, *timeline) << c.name;
  }
}

// Whether a scene is made depends on there being any section at all, not on its track.
TEST(TimelineFile, VersionTwoWithOnlyEmptyTracksHasNoScenes) {
  // Sections of other tracks make no parts, but they are sections: the one scene stays.
  auto with_other_track = Timeline::parse(
      R"({"type": "timeline", "version": 2, "entries": [
          {"id": "x", "trackId": "sfx", "startTime": 0, "duration": 3}]})");
  ASSERT_TRUE(with_other_track);
  // Stops the test before the index below can go past the end of an empty list.
  ASSERT_EQ(with_other_track->scenes.size(), 1U);
  // With no visuals to cut at, the scene runs from 0 to the end of the sfx section, which is 0 +
  // 3.
  EXPECT_EQ(with_other_track->scenes[0].duration, 3.0);

  // With no sections there is nothing to span, so no scene of zero length is made.
  auto empty = Timeline::parse(R"({"type": "timeline", "version": 2, "entries": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->scenes.empty());
}

// Underscores and hyphens do not start a new word, so the rest of the text passes through
// unchanged. Empty input has no first character and must come back empty. One character may become
// two, as the version 3 case with "ßtring" giving "SString" shows.
TEST(TimelineFile, TitleCaseUpperCasesOnlyTheFirstCharacter) {
  EXPECT_EQ(title_case("narration"), "Narration");
  EXPECT_EQ(title_case("voice_over"), "Voice_over");
  EXPECT_EQ(title_case("b-roll"), "B-roll");
  EXPECT_EQ(title_case(""), "");
}

}  // namespace
}  // namespace corvalen
