// The play order against the case table that the window's tests read too: each timeline as the
// window receives it, the clips it plays and the export's picture track.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvalen/export.hpp"
#include "corvalen/json.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {
namespace {

// Reads the whole table in binary mode, so line endings arrive unchanged. The folder comes from a
// macro that the build must define as a string literal; a file that cannot be opened yields an
// empty string.
std::string read_cases() {
  std::ifstream in(std::string(CORVALEN_UI_CASES) + "/play.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns a reference into object, or to one shared default value when object is not an object or
// lacks the key. Lookups can therefore be chained without null checks, but object must outlive the
// result.
const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value none;
  const json::Value* found = object.if_object() ? object.if_object()->find(key) : nullptr;
  return found ? *found : none;
}

// A missing or non-numeric member becomes -1.0 instead of stopping the test.
double number(const json::Value& object, std::string_view key) {
  return member(object, key).as_f64().value_or(-1.0);
}

std::string text(const json::Value& object, std::string_view key) {
  const std::string* s = member(object, key).if_string();
  return s ? *s : std::string();
}

// The list must be an array and each entry needs a boolean "visual", since both pointers are used
// untested.
std::vector<Clip> clips(const json::Value& list) {
  std::vector<Clip> out;
  for (const json::Value& c : *list.if_array()) {
    out.push_back({text(c, "path"), number(c, "start"), number(c, "duration"),
                   number(c, "trimStart"), *member(c, "visual").if_bool()});
  }
  return out;
}

std::vector<PlacedShot> shots(const json::Value& list) {
  std::vector<PlacedShot> out;
  for (const json::Value& s : *list.if_array()) {
    const std::string kind = text(s, "kind");
    Shot shot = Shot::Blank{};
    if (kind == "picture") {
      shot = Shot::Picture{text(s, "path")};
    } else if (kind == "video") {
      shot = Shot::Video{text(s, "path"), number(s, "trimStart")};
    } else {
      // The shot is still Blank here, so without this check a misspelt kind would pass for a blank
      // shot.
      EXPECT_EQ(kind, "blank");
    }
    out.push_back({shot, number(s, "start"), number(s, "duration")});
  }
  return out;
}

TEST(PlayCases, SharedWithTheWindow) {
  const auto table = json::parse(read_cases());
  ASSERT_TRUE(table.has_value()) << table.error();
  const json::Array* cases = member(*table, "cases").if_array();
  ASSERT_NE(cases, nullptr);
  // Keeps an empty or cut-down table from passing because the loop had little or nothing to
  // compare.
  ASSERT_GE(cases->size(), 10U);
  for (const json::Value& c : *cases) {
    const std::string name = text(c, "name");
    // The timeline is turned back into text because the test goes through the same parser that
    // reads whole timelines.
    const auto timeline = Timeline::parse(json::to_string(member(c, "timeline")));
    ASSERT_TRUE(timeline.has_value()) << name << ": " << timeline.error().message();
    EXPECT_EQ(Timeline::play(timeline->scenes), clips(member(c, "clips"))) << name;
    EXPECT_EQ(export_::shots(timeline->scenes), shots(member(c, "shots"))) << name;
  }
}

}  // namespace
}  // namespace corvalen
