/*
 * Checks how build and candidate descriptions are made from settings text, turned into JSON and
 * read back. Text goes through the parser into a value and then a reader, while the opposite path
 * starts from a struct and ends in a value or pretty-printed text. The round trip joins the two,
 * so a key added to one side has to be added to the other. Absent fields travel as null, and the
 * tests share no state.
 */
#include "corvalen/update/build.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvalen {
namespace {

// The parser must accept even the bad samples below, repeated keys and oversized numbers included,
// so that a refusal comes from the reader. On unparsable text the test is marked failed and a
// default value is returned.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  // ASSERT_TRUE would not compile here, because it returns without a value from a function that
  // has to return one.
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

TEST(UpdateBuildTest, SettingsAreTrimmedAndTheRunMustBeANumber) {
  struct Case {
    std::string commit, branch, run, built_at;
    Build expected;
  };
  // One leading plus sign is accepted, so "+7" gives 7, but "++7" gives no run.
  // 18446744073709551615 is the largest 64-bit number and is kept; one more leaves the run absent
  // instead of wrapping to 0.
  const Case cases[] = {
      {"", "", "", "", {}},
      {" \t\n", "  ", " ", "\xC2\xA0", {}},  // white space alone, a no-break space too
      {" abc ",
       "release\n",
       " 42 ",
       "2026-03-01T10:00:00Z",
       {"abc", "release", 42, "2026-03-01T10:00:00Z"}},
      {"c", "", "+7", "", {.commit = "c", .run = 7}},
      {"", "", "18446744073709551615", "", {.run = UINT64_MAX}},
      {"", "", "18446744073709551616", "", {}},  // beyond 64 bits
      {"", "", "-7", "", {}},
      {"", "", "++7", "", {}},
      {"", "", "7a", "", {}},
      {"", "", "4 2", "", {}},
      {"", "", "0x10", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Build::from_settings(c.commit, c.branch, c.run, c.built_at), c.expected)
        << "[" << c.commit << "|" << c.branch << "|" << c.run << "|" << c.built_at << "]";
  }
}

TEST(UpdateBuildTest, ADevelopmentBuildHasNoCommit) {
  EXPECT_TRUE(Build{}.is_development());
  // The extra parentheses are needed: the preprocessor would take the comma between the braces as
  // the end of a macro argument.
  EXPECT_TRUE((Build{.branch = "release", .run = 3}.is_development()));
  EXPECT_FALSE(Build{.commit = "abc"}.is_development());
}

TEST(UpdateBuildTest, ValueFormsHaveEveryKey) {
  // The value form sorts its keys by name, unlike the written form in the next test.
  EXPECT_EQ(json::to_string(Build{}.to_json()),
            R"({"branch":null,"builtAt":null,"commit":null,"run":null})");
  EXPECT_EQ(json::to_string(Build{"abc", "dev", 12, "2026-03-01T10:00:00Z"}.to_json()),
            R"({"branch":"dev","builtAt":"2026-03-01T10:00:00Z","commit":"abc","run":12})");
  EXPECT_EQ(json::to_string(Candidate{.source = UpdateSource::ci, .commit = "abc"}.to_json()),
            R"({"branch":null,"builtAt":null,"commit":"abc","run":null,"source":"ci",)"
            R"("url":null,"version":null})");
}

TEST(UpdateBuildTest, FileFormsKeepTheirOrder) {
  json::PrettyWriter writer;
  Build{.commit = "abc", .run = 12}.write(writer);
  EXPECT_EQ(
      writer.take(),
      "{\n  \"commit\": \"abc\",\n  \"branch\": null,\n  \"run\": 12,\n  \"builtAt\": null\n}");
  // The same writer serves again, so take() must leave it empty; otherwise the first object would
  // show up in this text.
  Candidate{UpdateSource::release,  "abc", "release", 4, "https://x/y",
            "2026-03-01T10:00:00Z", "1.2"}
      .write(writer);
  EXPECT_EQ(writer.take(),
            "{\n  \"source\": \"release\",\n  \"commit\": \"abc\",\n  \"branch\": \"release\",\n"
            "  \"run\": 4,\n  \"url\": \"https://x/y\",\n  \"builtAt\": \"2026-03-01T10:00:00Z\",\n"
            "  \"version\": \"1.2\"\n}");
}

TEST(UpdateBuildTest, ReadersTakeBackWhatTheyWrite) {
  // A run of 0 must come back as 0 and not as absent. The largest run would lose digits if it
  // passed through a double.
  const Build builds[] = {{}, {"abc", "dev", 0, "2026-03-01T10:00:00Z"}, {.run = UINT64_MAX}};
  for (const Build& build : builds) {
    EXPECT_EQ(Build::read(build.to_json()), build);
  }
  // An empty commit is still a commit for the candidate reader, which refuses null.
  const Candidate candidates[] = {
      {.commit = ""},
      {UpdateSource::ci, "abc", "dev", 9, "https://x", "2026-03-01T10:00:00Z", "2.0"},
  };
  for (const Candidate& candidate : candidates) {
    EXPECT_EQ(Candidate::read(candidate.to_json()), candidate);
  }
}

TEST(UpdateBuildTest, ABuildReaderTakesMissingAndNullAsAbsentAndIgnoresUnknownKeys) {
  EXPECT_EQ(Build::read(parsed("{}")), Build{});
  EXPECT_EQ(Build::read(parsed(R"({"commit": null, "run": null, "other": [1]})")), Build{});
  EXPECT_EQ(Build::read(parsed(R"({"run": 5, "branch": "b"})")), (Build{.branch = "b", .run = 5}));
}

TEST(UpdateBuildTest, ReadersRefuseRepeatsAndWrongTypes) {
  // A field may be null, but a whole document that is null is refused. A repeated key is an error,
  // not a case of the last one winning.
  const std::string builds[] = {
      "[]",
      "null",
      R"({"commit": "a", "commit": "b"})",
      R"({"commit": 5})",
      R"({"branch": true})",
      R"({"run": -1})",
      R"({"run": 1.5})",
      R"({"run": "7"})",
      R"({"run": 18446744073709551616})",
      R"({"builtAt": {}})",
  };
  for (const auto& text : builds) {
    EXPECT_FALSE(Build::read(parsed(text)).has_value()) << text;
  }
  // Source and commit are required here, unlike in a build, where an empty object is enough.
  const std::string candidates[] = {
      R"({"commit": "abc"})",
      R"({"source": "ci"})",
      R"({"source": "ci", "commit": null})",
      R"({"source": "beta", "commit": "abc"})",
      R"({"source": 1, "commit": "abc"})",
      R"({"source": "ci", "source": "ci", "commit": "abc"})",
      R"({"source": "ci", "commit": "abc", "url": 3})",
      R"({"source": "ci", "commit": "abc", "run": -2})",
  };
  for (const auto& text : candidates) {
    EXPECT_FALSE(Candidate::read(parsed(text)).has_value()) << text;
  }
  EXPECT_EQ(Candidate::read(parsed(R"({"source": "beta", "commit": "abc"})")).error(),
            "unknown variant `beta`, expected one of `release`, `ci`");
}

}  // namespace
}  // namespace corvalen
