/*
 * JSON arguments are passed to the readers that turn a tool call into typed values, and the result
 * or the exact refusal message is checked. The tests start with readers of single values and move
 * up to options, parts, scenes and lines, where a fault found deep inside comes out through the
 * outer reader, with a position such as scenes[1] in front when it lies in a list of scenes or
 * lines. Optional values of the wrong type are mostly dropped in silence, while required ones and
 * malformed lists are refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/tool_args.hpp"
#include "tools_fake_host.hpp"

namespace corvalen {
namespace {

using testing::object_of;

// The top of the index range, used to check that it is read exactly and that counting up from it
// does not wrap to 0.
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

TEST(ToolArguments, TextIsAnyStringAsGiven) {
  struct Case {
    std::string_view arguments;
    std::optional<std::string> expected;  // none: refused
  };
  // Empty and blank strings pass, since this level judges the type and not the content. Keys are
  // case-sensitive, so "Path" counts as missing.
  const Case cases[] = {
      {R"({"path": "a/b"})", "a/b"},       {R"({"path": ""})", ""},
      {R"({"path": "   "})", "   "},       {R"({"path": 5})", std::nullopt},
      {R"({"path": null})", std::nullopt}, {R"({"path": ["a"]})", std::nullopt},
      {R"({"Path": "a"})", std::nullopt},  {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = tools::text(object_of(c.arguments), "path");
    if (c.expected) {
      EXPECT_EQ(read, *c.expected) << c.arguments;
    } else {
      // Fatal, because error() may not be called on a result that holds a value.
      ASSERT_FALSE(read.has_value()) << c.arguments;
      EXPECT_EQ(read.error().message, "\"path\" is required and must be a string");
    }
    // The same table serves the optional reader, which reports no error: {"path": 5} reads as if
    // path were absent.
    EXPECT_EQ(tools::optional_text(object_of(c.arguments), "path"), c.expected) << c.arguments;
  }
}

TEST(ToolArguments, FlagNumberAndIndexIgnoreWhatDoesNotCount) {
  struct Case {
    std::string_view value;
    bool flag;
    std::optional<double> number;
    std::optional<std::uint64_t> index;
  };
  // A flag is set by the JSON value true alone, not by 1 or "true". A number may be negative or
  // fractional but not a string. An index must be a non-negative integer written without fraction
  // or exponent, so 1.0 and 1e0 give a number but no index. The largest value stays exact as an
  // index, while as a double it rounds to 2 to the power of 64.
  const Case cases[] = {
      {"true", true, std::nullopt, std::nullopt},
      {"false", false, std::nullopt, std::nullopt},
      {"\"true\"", false, std::nullopt, std::nullopt},
      {"null", false, std::nullopt, std::nullopt},
      {"1", false, 1.0, 1},
      {"0", false, 0.0, 0},
      {"2", false, 2.0, 2},
      {"-2", false, -2.0, std::nullopt},
      {"-1", false, -1.0, std::nullopt},
      {"2.5", false, 2.5, std::nullopt},
      {"1.0", false, 1.0, std::nullopt},
      {"1e0", false, 1.0, std::nullopt},
      {"\"2\"", false, std::nullopt, std::nullopt},
      {"\"1\"", false, std::nullopt, std::nullopt},
      {"18446744073709551615", false, 18446744073709551615.0, largest},
      {"[1]", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The key is "index" for all three readers because tools::index takes no key of its own.
    const std::string text = std::string(R"({"index": )") + std::string(c.value) + "}";
    const json::Object arguments = object_of(text);
    EXPECT_EQ(tools::flag(arguments, "index"), c.flag) << c.value;
    EXPECT_EQ(tools::number(arguments, "index"), c.number) << c.value;
    EXPECT_EQ(tools::index(arguments), c.index) << c.value;
  }
  const json::Object none;
  EXPECT_FALSE(tools::flag(none, "select"));
  EXPECT_EQ(tools::number(none, "duration"), std::nullopt);
  EXPECT_EQ(tools::index(none), std::nullopt);
}

TEST(ToolArguments, OptionsAreObjectsKeptWhole) {
  // Neither the numeric source nor the option without one is refused here: this reader checks that
  // the entries are objects and keeps unknown keys such as "x". The source is judged later, when a
  // scene is planned.
  const auto read = tools::options(object_of(R"({"options": [{"source": 3, "x": 1}, {}]})"));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], object_of(R"({"source": 3, "x": 1})"));
  // A missing list reads as an empty one, whereas an explicit null is refused below.
  EXPECT_EQ(tools::options(object_of("{}")), std::vector<json::Object>{});

  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  const Case refused[] = {
      {R"({"options": null})", "\"options\" must be a list"},
      {R"({"options": {"source": "a"}})", "\"options\" must be a list"},
      {R"({"options": [{"source": "a"}, "b.png"]})",
       "each of \"options\" must be an object with a source"},
  };
  for (const Case& c : refused) {
    testing::expect_refused(tools::options(object_of(c.arguments)), c.message, c.arguments);
  }
}

TEST(ToolArguments, PartNameNeedsWordsAndKeepsItsSpaces) {
  EXPECT_EQ(tools::part_name(object_of(R"({"name": " Visuals "})")), " Visuals ");
  for (std::string_view arguments : {R"({"name": "  "})", R"({"name": ""})", R"({"name": 7})",
                                     R"({"name": "\u3000\t"})", R"({})"}) {
    testing::expect_refused(tools::part_name(object_of(arguments)),
                            "each part needs a \"name\", e.g. \"Visuals\" or \"Narration\"",
                            arguments);
  }
}

TEST(ToolArguments, PlannedSceneBecomesTheBatchPlan) {
  // Some values have the wrong type on purpose: notes is a number, duration a string and the last
  // "continues" a string. They are dropped, so the plan has no notes or duration and Voice does
  // not continue.
  const auto read = tools::planned_scene(object_of(R"({
    "index": 2, "title": "Open", "script": "Hello", "notes": 5, "duration": "6",
    "parts": [
      {"name": "Visuals", "trim_start": 1.5,
       "options": [{"source": "a.png", "label": "A", "model": "m"}, {"source": "b.png", "prompt": "p"}]},
      {"name": "Music", "continues": true},
      {"name": "Voice", "continues": "yes", "options": []}
    ]})"));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // A part is split over two lists matched by position: trim and options go in parts, name and
  // continues in add_scene.parts. Music and Voice have neither trim nor options, so they need
  // empty entries to keep both lists at three.
  const ScenePlan expected{
      .parts = {{.trim_start = 1.5,
                 .options = {{.source = "a.png", .option = {.label = "A", .model = "m"}},
                             {.source = "b.png", .option = {.prompt = "p"}}}},
                {},
                {}},
      .add_scene = {.index = 2,
                    .title = "Open",
                    .script = "Hello",
                    .parts = {{"Visuals", false}, {"Music", true}, {"Voice", false}}},
  };
  EXPECT_EQ(*read, expected);
  // No field of a scene is required, so an empty object gives the default plan.
  EXPECT_EQ(tools::planned_scene(object_of("{}")), ScenePlan{});
  // A duration of any number passes unchecked: the scene operation judges it.
  EXPECT_EQ(tools::planned_scene(object_of(R"({"duration": -1})"))->add_scene.duration, -1.0);
}

TEST(ToolArguments, PlannedSceneStopsAtTheFirstFault) {
  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  // A scene may leave out "parts", but null is not taken as leaving it out. A source that is a
  // number gets the same message as a missing one.
  const Case cases[] = {
      {R"({"parts": {"name": "a"}})", "\"parts\" must be a list"},
      {R"({"parts": null})", "\"parts\" must be a list"},
      // Every part is checked to be an object before any is read.
      {R"({"parts": [{"name": " "}, 3]})", "each of \"parts\" must be an object with a name"},
      {R"({"parts": [{"name": "a"}, {"name": " "}]})",
       "each part needs a \"name\", e.g. \"Visuals\" or \"Narration\""},
      {R"({"parts": [{"name": "a", "options": "x.png"}]})", "\"options\" must be a list"},
      {R"({"parts": [{"name": "a", "options": [{"source": "x"}, ["y"]]}]})",
       "each of \"options\" must be an object with a source"},
      // The second option's missing source ends the read: the later parts are not looked at.
      {R"({"parts": [{"name": "a", "options": [{"source": "x"}, {"label": "y"}]}, {"name": ""}],
           "index": -1})",
       "\"source\" is required and must be a string"},
      {R"({"parts": [{"name": "a", "options": [{"source": 4}]}]})",
       "\"source\" is required and must be a string"},
  };
  for (const Case& c : cases) {
    testing::expect_refused(tools::planned_scene(object_of(c.arguments)), c.message, c.arguments);
  }
}

TEST(ToolArguments, PlannedScenesNameThePositionOfTheFault) {
  // The first scene has no parts and the second no title, which shows that the scenes are read
  // independently and keep their order.
  const auto read = tools::planned_scenes(
      object_of(R"({"scenes": [{"title": "a"}, {"parts": [{"name": "V"}]}]})"));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].add_scene.title, "a");
  EXPECT_EQ((*read)[1].add_scene.parts, (std::vector<NewPart>{{"V", false}}));

  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  // Missing, empty and non-list scenes share one message, so an empty list is a refusal here,
  // unlike an empty list of lines. Scenes are checked one at a time: in the last two rows the
  // earlier scene's fault is reported although a later entry is not even an object.
  const Case cases[] = {
      {R"({})", "\"scenes\" is required and must be a list of scenes"},
      {R"({"scenes": []})", "\"scenes\" is required and must be a list of scenes"},
      {R"({"scenes": {"title": "a"}})", "\"scenes\" is required and must be a list of scenes"},
      {R"({"scenes": [{}, "a"]})", "scenes[1] must be an object"},
      {R"({"scenes": [{}, {"parts": [{"title": "x"}]}, 5]})",
       "scenes[1]: each part needs a \"name\", e.g. \"Visuals\" or \"Narration\""},
      {R"({"scenes": [{"parts": 1}, 5]})", "scenes[0]: \"parts\" must be a list"},
  };
  for (const Case& c : cases) {
    testing::expect_refused(tools::planned_scenes(object_of(c.arguments)), c.message, c.arguments);
  }
}

TEST(ToolArguments, PlannedLinesBecomeAddLineOperations) {
  // The first direction is a number and is dropped without refusing the line. Asterisks and outer
  // spaces in the text are kept as given.
  const json::Object arguments = object_of(R"({"lines": [
      {"text": "One *two*", "title": "Intro", "direction": 3},
      {"text": " Three ", "direction": "softly"},
      {"text": "Four"}]})");
  using AddLine = RecordingOp::AddLine;
  // The starting index goes to the first line and counts up by one, giving 3, 4 and 5, so the
  // lines keep their order when added one after another.
  EXPECT_EQ(tools::recording::planned_lines(arguments, 3),
            (std::vector<RecordingOp>{AddLine{3, "One *two*", "Intro", std::nullopt},
                                      AddLine{4, " Three ", std::nullopt, "softly"},
                                      AddLine{5, "Four", std::nullopt, std::nullopt}}));
  // With no starting index there is nothing to count from, so the third line has none either.
  const auto at_end = tools::recording::planned_lines(arguments, std::nullopt);
  ASSERT_TRUE(at_end.has_value());
  EXPECT_EQ(std::get<AddLine>((*at_end)[2].kind()).index, std::nullopt);
  // Starting one below the top, the second line reaches the largest value and the third stays
  // there. Plain addition would wrap it to 0 and send that line to the front.
  const auto held = tools::recording::planned_lines(arguments, largest - 1);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(std::get<AddLine>((*held)[1].kind()).index, largest);
  EXPECT_EQ(std::get<AddLine>((*held)[2].kind()).index, largest);
  // An empty list is accepted and yields no operations.
  EXPECT_EQ(tools::recording::planned_lines(object_of(R"({"lines": []})"), 0),
            std::vector<RecordingOp>{});

  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  // One bad line refuses the whole list, so the caller never gets part of the operations. Lines
  // are read in order: in the last row the blank second line is reported and the 4 behind it is
  // not reached.
  const Case cases[] = {
      {R"({})", "\"lines\" must be a list of lines"},
      {R"({"lines": "Hello"})", "\"lines\" must be a list of lines"},
      {R"({"lines": [{"text": "a"}, "b"]})", "lines[1] must be an object"},
      {R"({"lines": [{"text": "a"}, {"text": "b"}, {"text": 7}]})",
       "lines[2]: \"text\" is required and must be a string"},
      {R"({"lines": [{"title": "a"}]})", "lines[0]: \"text\" is required and must be a string"},
      {R"({"lines": [{"text": "a"}, {"text": "  \n"}, 4]})",
       "lines[1] has no words to read; nothing was added"},
  };
  for (const Case& c : cases) {
    testing::expect_refused(tools::recording::planned_lines(object_of(c.arguments), 0), c.message,
                            c.arguments);
  }
}

}  // namespace
}  // namespace corvalen
