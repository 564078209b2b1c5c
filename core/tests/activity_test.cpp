/*
 * Checks reading and writing of the activity JSON, which maps project roots to a fingerprint and
 * an `at` number. Reading takes objects with keys in either order or plain arrays, while writing
 * has one fixed form. A reading gives either a whole value or an error text, so the tests compare
 * values on success and exact messages on failure.
 */
#include "corvalen/activity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvalen {
namespace {

TEST(ActivityRead, AcceptedForms) {
  const Mark a{"00000000000000ff", 5};
  struct Case {
    std::string_view text;
    Activity expected;
  };
  // An object is matched by key, so order is free and unknown keys such as `version` and `seen`
  // are passed over. An array is matched by position: the fingerprint comes before `at`, and a
  // one-element outer array holds the projects map. The last row has the largest unsigned 64-bit
  // number, which must come through without rounding.
  const Case cases[] = {
      {"{}", {}},
      {" []\n", {}},
      {R"({"projects": {}})", {}},
      {R"({"version": 2, "projects": {"/a": {"at": 5, "fingerprint": "00000000000000ff"}}})",
       {{{"/a", a}}}},
      {R"({"projects": {"/a": {"fingerprint": "00000000000000ff", "at": 5, "seen": [1]}}})",
       {{{"/a", a}}}},
      {R"({"projects": {"/a": ["00000000000000ff", 5]}})", {{{"/a", a}}}},
      {R"([{"/a": {"fingerprint": "00000000000000ff", "at": 5}, "/b": ["", 0]}])",
       {{{"/a", a}, {"/b", Mark{"", 0}}}}},
      // A root named twice keeps its later mark.
      {R"({"projects": {"/a": ["x", 1], "/a": ["00000000000000ff", 5]}})", {{{"/a", a}}}},
      {R"({"projects": {"/a": ["x", 18446744073709551615]}})",
       {{{"/a", Mark{"x", 18446744073709551615u}}}}},
  };
  for (const Case& c : cases) {
    auto activity = Activity::parse(c.text);
    ASSERT_TRUE(activity.has_value()) << c.text << ": " << activity.error();
    EXPECT_EQ(*activity, c.expected) << c.text;
  }
}

TEST(ActivityRead, AnyFaultFailsTheWholeReading) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // In the first row `/a` is sound, yet the missing `at` of `/b` fails the whole text. Repeated
  // fields are faults, unlike a repeated root, where the later mark wins. A mark written as an
  // array needs exactly two elements, and -1 and 1.0 are refused rather than converted.
  const Case cases[] = {
      {R"({"projects": {"/a": ["f", 1], "/b": {"fingerprint": "f"}}})", "missing field `at`"},
      {R"({"projects": {"/a": {}}})", "missing field `fingerprint`"},
      {R"({"projects": {"/a": {"fingerprint": "f", "at": -1}}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"projects": {"/a": {"fingerprint": "f", "at": 1.0}}})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"projects": {"/a": {"fingerprint": "f", "at": "1"}}})",
       R"(invalid type: string "1", expected u64)"},
      {R"({"projects": {"/a": {"fingerprint": 7, "at": 1}}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"projects": {"/a": {"fingerprint": "f", "at": 1, "at": 2}}})", "duplicate field `at`"},
      {R"({"projects": {}, "projects": {}})", "duplicate field `projects`"},
      {R"({"projects": {"/a": null}})", "invalid type: null, expected struct Mark"},
      {R"({"projects": {"/a": ["f"]}})", "invalid length 1, expected struct Mark with 2 elements"},
      {R"({"projects": {"/a": ["f", 1, 2]}})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"projects": {"/a": [1, "f"]}})", "invalid type: integer `1`, expected a string"},
      {R"({"projects": []})", "invalid type: sequence, expected a map"},
      {R"({"projects": null})", "invalid type: null, expected a map"},
      {R"([{}, {}])", "invalid length 2, expected fewer elements in array"},
      {R"("projects")", R"(invalid type: string "projects", expected struct Activity)"},
  };
  for (const Case& c : cases) {
    auto activity = Activity::parse(c.text);
    ASSERT_FALSE(activity.has_value()) << c.text;
    EXPECT_EQ(activity.error(), c.message) << c.text;
  }
}

TEST(ActivityRead, TextThatIsNotJsonFailsWithTheReadersMessage) {
  for (std::string_view text :
       {"", "{\"projects\": {}", "{} {}", "{\"projects\": {\"/a\": [\"f\", 1,]}}"}) {
    auto activity = Activity::parse(text);
    ASSERT_FALSE(activity.has_value()) << text;
    // The reader's message must pass through unchanged, so it is taken from `json::parse` instead
    // of being spelled out here.
    EXPECT_EQ(activity.error(), json::parse(text).error()) << text;
    EXPECT_NE(activity.error().find(" at line 1 column "), std::string::npos) << activity.error();
  }
}

TEST(ActivityWrite, PrettyFingerprintThenAtRootsInByteOrder) {
  Activity activity;
  // The roots go in as Z, é, a and must come out as Z, a, é, since their first differing bytes are
  // 0x5A, 0x61 and 0xC3.
  activity.projects["/Users/b/Zeta"] = {"0123456789abcdef", 1700000000123};
  activity.projects["/Users/b/\xc3\xa9t\xc3\xa9"] = {"fedcba9876543210", 0};
  activity.projects["/Users/b/alpha \"x\""] = {"0000000000000001", 42};
  const std::string_view expected = R"({
  "projects": {
    "/Users/b/Zeta": {
      "fingerprint": "0123456789abcdef",
      "at": 1700000000123
    },
    "/Users/b/alpha \"x\"": {
      "fingerprint": "0000000000000001",
      "at": 42
    },
    "/Users/b/été": {
      "fingerprint": "fedcba9876543210",
      "at": 0
    }
  }
})";
  EXPECT_EQ(activity.to_json(), expected);
  auto back = Activity::parse(activity.to_json());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, activity);

  EXPECT_EQ(Activity{}.to_json(), "{\n  \"projects\": {}\n}");
}

TEST(ActivityWrite, RewriteDropsUnknownKeys) {
  auto activity = Activity::parse(
      R"({"note": 1, "projects": {"/a": {"at": 9, "extra": true, "fingerprint": "ab"}}})");
  ASSERT_TRUE(activity.has_value()) << activity.error();
  // The two known fields survive, and `fingerprint` moves ahead of `at` although the input had
  // `at` first.
  EXPECT_EQ(activity->to_json(), R"({
  "projects": {
    "/a": {
      "fingerprint": "ab",
      "at": 9
    }
  }
})");
}

}  // namespace
}  // namespace corvalen
