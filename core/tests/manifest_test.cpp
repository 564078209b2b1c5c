/*
 * Checks how a project manifest is read from JSON text and written back. Manifest::read either
 * gives the known fields, with unknown keys gathered in `kept`, or an error text that the tests
 * compare word for word. to_json writes the set fields first and the kept keys after them, and a
 * round trip through both has to give an equal manifest.
 */
#include "corvalen/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvalen::page {
namespace {

TEST(ManifestRead, FieldsAndKeptKeys) {
  auto m = Manifest::read(R"({
  "zeta": 1,
  "title": "Trailer",
  "group": null,
  "pages": ["Script.md", "Overview.md"],
  "pinned": true,
  "done": "yes",
  "agentNote": {"b": [1, 2], "a": "x"}
})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->title, "Trailer");
  EXPECT_EQ(m->group, std::nullopt);
  EXPECT_EQ(m->pages, (std::vector<std::string>{"Script.md", "Overview.md"}));
  EXPECT_TRUE(m->pinned);
  EXPECT_FALSE(m->done);
  // Kept objects come out sorted by key at each level: "agentNote" before "zeta" although it was
  // read later, and "a" before "b" inside it. The "done" value that was not true is a known key,
  // so it is not kept.
  EXPECT_EQ(json::to_string(json::Value(m->kept)), R"({"agentNote":{"a":"x","b":[1,2]},"zeta":1})");
}

// A flag with another value is neither an error nor an unknown key: it reads as false and leaves
// nothing in `kept`.
TEST(ManifestRead, OnlyTheLiteralTrueSetsAFlag) {
  for (std::string_view value : {"1", "\"true\"", "\"yes\"", "null", "[true]", "false"}) {
    auto m = Manifest::read(std::string(R"({"pinned": )") + std::string(value) + "}");
    ASSERT_TRUE(m.has_value()) << value;
    EXPECT_FALSE(m->pinned) << value;
    EXPECT_TRUE(m->kept.empty()) << value;
  }
}

TEST(ManifestRead, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Other known fields are strict about types, unlike the flags, and null is refused for "pages"
  // though "group" accepts it. Columns count from 1: in the first text the closing brace is column
  // 14 and the stray x is column 16. A repeated known key is refused even when both values agree.
  const Case cases[] = {
      {"{\"title\": \"a\"} x", "trailing characters at line 1 column 16"},
      {"[]", "invalid type: sequence, expected struct Manifest"},
      {"\"x\"", "invalid type: string \"x\", expected struct Manifest"},
      {R"({"title": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"group": true})", "invalid type: boolean `true`, expected a string"},
      {R"({"pages": "Overview.md"})", "invalid type: string \"Overview.md\", expected a sequence"},
      {R"({"pages": ["a.md", 3]})", "invalid type: integer `3`, expected a string"},
      {R"({"pages": null})", "invalid type: null, expected a sequence"},
      {R"({"title": "a", "title": "b"})", "duplicate field `title`"},
      {R"({"done": true, "done": true})", "duplicate field `done`"},
  };
  for (const Case& c : cases) {
    auto m = Manifest::read(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error(), c.message) << c.text;
  }
  // Unknown keys may repeat: the later value is kept.
  auto m = Manifest::read(R"({"note": 1, "note": 2})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(json::to_string(json::Value(m->kept)), R"({"note":2})");
}

TEST(ManifestRead, InvalidUtf8IsReplaced) {
  auto m = Manifest::read("{\"title\": \"a\xff\"}");
  ASSERT_TRUE(m.has_value()) << m.error();
  // The single byte 0xFF, which can't occur in UTF-8, becomes U+FFFD, three bytes long, and the
  // read still succeeds.
  EXPECT_EQ(m->title, "a\xEF\xBF\xBD");
}

TEST(ManifestWrite, OnlyWhatIsSetInFixedOrder) {
  EXPECT_EQ(Manifest{}.to_json(), "{}\n");

  Manifest m;
  m.done = true;
  m.pinned = true;
  m.pages = {"Video.md", "Script.md"};
  m.group = "Drafts";
  m.title = "Trailer \"cut\"";
  // Set in the opposite order to the expected output, so "a" coming first below shows that kept
  // keys are sorted rather than written as inserted.
  m.kept.set("agentNote", json::Value(json::Object()));
  m.kept.set("a", json::Value(1));
  EXPECT_EQ(m.to_json(), R"({
  "title": "Trailer \"cut\"",
  "group": "Drafts",
  "pages": [
    "Video.md",
    "Script.md"
  ],
  "pinned": true,
  "done": true,
  "a": 1,
  "agentNote": {}
}
)");

  // False flags and an empty page list disappear on a rewrite.
  auto read = Manifest::read(R"({"pinned": false, "done": 0, "pages": [], "title": "T"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->to_json(), "{\n  \"title\": \"T\"\n}\n");
}

TEST(ManifestWrite, ReadsBackEqual) {
  auto m = Manifest::read(
      R"({"x": [1, 2.5, null], "title": "é", "pages": ["a b.md"], "done": true, "w": {"k": 1}})");
  ASSERT_TRUE(m.has_value());
  // The input mixes known and unknown keys out of order, so equality has to hold between the
  // manifests, not between the two texts.
  auto again = Manifest::read(m->to_json());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *m);
}

TEST(ManifestPath, InTheMetadataFolder) {
  EXPECT_EQ(manifest_path(), "corvalen/project.json");
}

}  // namespace
}  // namespace corvalen::page
