/*
 * Calls the recording tools by name with JSON arguments and compares their answers, the files on
 * disk and the reported changes with exact expectations. Tests of existing recordings first write
 * the shared sample as a metadata.json, so that ids and takes are known beforehand. The host
 * gathers change reports until reports() reads them, which also clears them. Each check of
 * reports() therefore covers just the calls since the one before, and moving a call across such a
 * check changes the expected count.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/project.hpp"
#include "tools_calls.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::text_at;
using testing::value_of;
using Reports = std::vector<std::vector<std::string>>;

// A recording with two lines, the first with two takes: one kept and recorded with other words.
constexpr std::string_view recorded = R"({"type": "recording", "version": 1,
  "id": "recording-0000beef", "lines": [
    {"id": "line-1", "title": "Open", "text": "Hello there", "direction": "warm", "takes": [
      {"id": "take-1", "path": "takes/line-1/take-01.wav", "duration": 1.5,
       "recordedAt": "2026-01-02T03:04:05Z", "text": "Hello", "kept": true},
      {"id": "take-2", "path": "takes/line-1/take-02.wav", "duration": 2,
       "recordedAt": "", "text": "Hello there"}]},
    {"id": "line-2", "text": "Goodbye", "takes": []}]})";

class RecordingTools : public testing::ToolTest {
 protected:
  // The ids of a summary's lines, in order.
  static std::vector<std::string> line_ids(const json::Value& summary) {
    std::vector<std::string> ids;
    for (const json::Value& line : *at(summary, "lines").if_array()) {
      ids.push_back(text_at(line, "id"));
    }
    return ids;
  }
  // Reads the words as the tool answers them, so a caller can see whether surrounding spaces were
  // trimmed.
  static std::vector<std::string> line_texts(const json::Value& summary) {
    std::vector<std::string> texts;
    for (const json::Value& line : *at(summary, "lines").if_array()) {
      texts.push_back(text_at(line, "text"));
    }
    return texts;
  }
  // The arguments are spliced in as further members of the object, after a fixed comma, so they
  // must be at least one member without outer braces. For example, "lines": [] on "Voice" becomes
  // {"recording": "Voice", "lines": []}.
  json::Value on(std::string_view tool, std::string_view folder, std::string_view arguments) {
    return ok(tool, fmt::format(R"({{"recording": "{}", {}}})", folder, arguments));
  }
};

TEST_F(RecordingTools, CreateRecordingWithAndWithoutLines) {
  const json::Value empty = ok("create_recording", R"({"name": " Voice "})");
  // The new recording's id can't be known beforehand, so the expected answer takes it from the
  // recording just saved. Loading it as "Voice" also shows that the spaces around the name were
  // dropped.
  EXPECT_EQ(empty, value_of(fmt::format(
                       R"({{"id": "{}", "lines": [], "linesKept": 0, "recording": "Voice"}})",
                       project().load_recording("Voice").value().id)));
  EXPECT_EQ(reports(), Reports{{"Voice"}});

  // The name "Voice" is free again because the folder differs. The doubled slash in "vo//a"
  // collapses to one, and a direction of 3 is no string, so it is read as absent instead of
  // refusing the line.
  const json::Value filled = ok("create_recording", R"({"name": "Voice", "folder": "vo//a",
    "lines": [{"text": "One", "title": "T"}, {"text": " Two ", "direction": 3}]})");
  EXPECT_EQ(text_at(filled, "recording"), "vo/a/Voice");
  EXPECT_EQ(line_texts(filled), (std::vector<std::string>{"One", "Two"}));
  // Comparing the whole list pins the full shape of a line: ids count from line-1, and an absent
  // title or direction is answered as null, not left out.
  EXPECT_EQ(at(filled, "lines"), value_of(R"([
    {"direction": null, "id": "line-1", "kept": [], "takes": [], "text": "One", "title": "T"},
    {"direction": null, "id": "line-2", "kept": [], "takes": [], "text": "Two", "title": null}
  ])"));
  EXPECT_EQ(reports(), Reports{{"vo/a/Voice"}});
  EXPECT_EQ(ok("list_recordings"), value_of(R"({"recordings": ["Voice", "vo/a/Voice"]})"));
}

TEST_F(RecordingTools, ALineErrorInCreateRecordingCreatesNothing) {
  // The snapshot comes before the first call, so a folder such as new/place left behind by a
  // refused call would show up in the comparison at the end.
  const auto before = tree();
  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  // Positions in the messages count from zero: in the third case the second line holds only
  // spaces, so the error names lines[1], and the good line before it isn't kept either.
  const Case cases[] = {
      {R"({"lines": []})", "\"name\" is required and must be a string"},
      {R"({"name": "V", "lines": null})", "\"lines\" must be a list of lines"},
      {R"({"name": "V", "folder": "new/place", "lines": [{"text": "a"}, {"text": "  "}]})",
       "lines[1] has no words to read; nothing was added"},
      {R"({"name": "V", "folder": "new", "lines": [{"text": 5}]})",
       "lines[0]: \"text\" is required and must be a string"},
      {R"({"name": "V", "lines": ["a"]})", "lines[0] must be an object"},
      {R"({"name": "V", "folder": "../up"})", "\"../up\" leaves the project folder"},
      {R"({"name": "a/b"})", ""},
  };
  for (const Case& c : cases) {
    const std::string message = refused("create_recording", c.arguments);
    // An empty message marks a case where just the refusal matters and its wording is left open,
    // as for the name "a/b".
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message) << c.arguments;
    }
  }
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(reports(), Reports{});
}

TEST_F(RecordingTools, AddLinesArriveTogetherAtTheirPlace) {
  put("Voice/metadata.json", recorded);
  // Index 1 puts the whole batch before the old second line. New ids go on from line-3 whatever
  // the place, so the order becomes line-1, line-3, line-4, line-5, line-2, and ids say nothing
  // about position.
  const json::Value added =
      on("add_lines", "Voice", R"("index": 1, "lines": [{"text": "a"}, {"text": "b"},
                                  {"text": "c"}])");
  EXPECT_EQ(added, value_of(R"({"lineIds": ["line-3", "line-4", "line-5"], "lines": 5,
                                "recording": "Voice"})"));
  EXPECT_EQ(line_ids(ok("get_recording", R"({"recording": "Voice/metadata.json"})")),
            (std::vector<std::string>{"line-1", "line-3", "line-4", "line-5", "line-2"}));
  // An index of -1 doesn't refuse the call here, unlike in move_line. Only the new id is checked,
  // not where the line went.
  EXPECT_EQ(at(on("add_lines", "Voice", R"("lines": [{"text": "end"}], "index": -1)"), "lineIds"),
            value_of(R"(["line-6"])"));
  EXPECT_EQ(on("add_lines", "Voice", R"("lines": [])"),
            value_of(R"({"lineIds": [], "lines": 6, "recording": "Voice"})"));
  // The parentheses choose the constructor that takes a count, giving three reports of "Voice":
  // one for each add_lines call, the empty batch included. The get_recording call between them
  // reports nothing.
  EXPECT_EQ(reports(), Reports(3, {"Voice"}));

  // A refused line adds none of the others.
  const std::string file = content("Voice/metadata.json");
  EXPECT_EQ(refused("add_lines", R"({"recording": "Voice", "lines": [{"text": "x"}, {}]})"),
            "lines[1]: \"text\" is required and must be a string");
  EXPECT_EQ(refused("add_lines", R"({"recording": "Gone", "lines": []})"),
            "\"Gone\" does not exist");
  // This folder exists and has a metadata.json, but of another type, so the answer must differ
  // from the one for a missing folder.
  put("Cut/metadata.json", R"({"type": "timeline", "version": 4, "scenes": []})");
  EXPECT_EQ(refused("add_lines", R"({"recording": "Cut", "lines": []})"),
            "\"Cut\" is not a recording");
  EXPECT_EQ(content("Voice/metadata.json"), file);
  EXPECT_EQ(reports(), Reports{});
}

TEST_F(RecordingTools, SummariesShowTakesWithBothPaths) {
  put("Voice/metadata.json", recorded);
  const json::Value summary = ok("get_recording", R"({"recording": "Voice"})");
  const std::string root = host_->root().string();
  // Several values are worked out, not stored. scriptChanged compares a take's words with the
  // line's: "Hello" against "Hello there" gives true, equal words give false. linesKept counts
  // lines with a kept take, here one of two, and a take without "kept" answers false. Literal
  // braces are doubled for fmt, and {0} puts the same root into both absolute paths.
  EXPECT_EQ(summary, value_of(fmt::format(R"({{"id": "recording-0000beef", "linesKept": 1,
    "recording": "Voice", "lines": [
      {{"direction": "warm", "id": "line-1", "kept": ["take-1"], "text": "Hello there",
        "title": "Open", "takes": [
          {{"absolutePath": "{0}/Voice/takes/line-1/take-01.wav", "duration": 1.5,
            "id": "take-1", "kept": true, "path": "Voice/takes/line-1/take-01.wav",
            "recordedAt": "2026-01-02T03:04:05Z", "scriptChanged": true, "text": "Hello"}},
          {{"absolutePath": "{0}/Voice/takes/line-1/take-02.wav", "duration": 2.0,
            "id": "take-2", "kept": false, "path": "Voice/takes/line-1/take-02.wav",
            "recordedAt": "", "scriptChanged": false, "text": "Hello there"}}]}},
      {{"direction": null, "id": "line-2", "kept": [], "takes": [], "text": "Goodbye",
        "title": null}}]}})",
                                          root)));

  // A recording in the project folder itself gives its takes their stored paths.
  put("metadata.json", recorded);
  const json::Value at_root = ok("get_recording", R"({"recording": ""})");
  const json::Value& take = (*at((*at(at_root, "lines").if_array())[0], "takes").if_array())[0];
  EXPECT_EQ(text_at(take, "path"), "takes/line-1/take-01.wav");
  EXPECT_EQ(text_at(take, "absolutePath"), root + "/takes/line-1/take-01.wav");
}

TEST_F(RecordingTools, LinesAreUpdatedMovedAndRemoved) {
  put("Voice/metadata.json", recorded);
  // A title of 4 is no string, so it is passed over and "Open" stays, while the text in the same
  // call is still changed.
  const json::Value updated =
      on("update_line", "Voice", R"("line_id": "line-1", "text": "Hi", "title": 4)");
  EXPECT_EQ(text_at(at(updated, "lines").if_array()->at(0), "text"), "Hi");
  EXPECT_EQ(text_at(at(updated, "lines").if_array()->at(0), "title"), "Open");
  // A take recorded before the edit keeps its own words.
  const json::Value& take = (*at((*at(updated, "lines").if_array())[0], "takes").if_array())[1];
  // This take matched its line until the edit. The line now says "Hi" and the take still "Hello
  // there", so the flag turns true without the take being touched.
  EXPECT_EQ(at(take, "scriptChanged"), json::Value(true));
  EXPECT_EQ(text_at(take, "text"), "Hello there");

  // Negative, fractional, quoted and absent indexes are all refused alike. The empty entry also
  // drops the comma, so that the call without an index is still valid JSON.
  for (std::string_view index : {R"("index": -1)", R"("index": 2.5)", R"("index": "1")", ""}) {
    EXPECT_EQ(
        refused("move_line", fmt::format(R"({{"recording": "Voice", "line_id": "line-2"{}{}}})",
                                         index.empty() ? "" : ", ", index)),
        "\"index\" is required")
        << index;
  }
  // Both arguments are unusable here and the error names line_id, which shows that it is read
  // before the index.
  EXPECT_EQ(refused("move_line", R"({"recording": "Voice", "index": -1})"),
            "\"line_id\" is required and must be a string");
  EXPECT_EQ(line_ids(on("move_line", "Voice", R"("line_id": "line-2", "index": 0)")),
            (std::vector<std::string>{"line-2", "line-1"}));
  EXPECT_EQ(line_ids(on("remove_line", "Voice", R"("line_id": "line-2")")),
            std::vector<std::string>{"line-1"});
  // One report each for the update, the move and the removal; the refused moves in between add
  // none.
  EXPECT_EQ(reports(), Reports(3, {"Voice"}));

  const std::string file = content("Voice/metadata.json");
  // line-1 exists but is by now the last line left, and removing it is refused. The file is
  // compared afterwards to show that neither refusal wrote anything.
  EXPECT_FALSE(refused("remove_line", R"({"recording": "Voice", "line_id": "line-1"})").empty());
  EXPECT_FALSE(refused("update_line", R"({"recording": "Voice", "line_id": "line-9"})").empty());
  EXPECT_EQ(content("Voice/metadata.json"), file);
  EXPECT_EQ(reports(), Reports{});
}

TEST_F(RecordingTools, KeepTakeStopsOnlyForTheValueFalse) {
  put("Voice/metadata.json", recorded);
  // Answers the number of lines with a kept take after the call, which is 0 or 1 here since only
  // line-1 has takes.
  const auto kept = [&](std::string_view arguments) {
    return at(on("keep_take", "Voice", arguments), "linesKept");
  };
  // The sample starts with take-1 kept, so the count goes to 0. The string "false" isn't the
  // boolean, so it keeps the take and the count returns to 1. After another false, leaving "kept"
  // out altogether keeps take-2.
  EXPECT_EQ(kept(R"("take_id": "take-1", "kept": false)"), json::Value(0u));
  EXPECT_EQ(kept(R"("take_id": "take-1", "kept": "false")"), json::Value(1u));
  EXPECT_EQ(kept(R"("take_id": "take-1", "kept": false)"), json::Value(0u));
  EXPECT_EQ(kept(R"("take_id": "take-2")"), json::Value(1u));
  const json::Value after = ok("get_recording", R"({"recording": "Voice"})");
  const json::Value& line = (*at(after, "lines").if_array())[0];
  // The count alone can't tell which take is kept, so the ids are checked too: take-1 stayed
  // dropped when take-2 was kept.
  EXPECT_EQ(at(line, "kept"), value_of(R"(["take-2"])"));
  EXPECT_EQ(reports(), Reports(4, {"Voice"}));
  EXPECT_FALSE(refused("keep_take", R"({"recording": "Voice", "take_id": "take-9"})").empty());
  EXPECT_EQ(reports(), Reports{});
}

}  // namespace
}  // namespace corvalen
