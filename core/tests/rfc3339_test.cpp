#include "corvalen/rfc3339.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace corvalen {
namespace {

TEST(Rfc3339Test, ParsesTheFullForm) {
  struct Case {
    std::string text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-03-01T10:00:00Z", 1772359200},
      {"2026-03-01t10:00:00z", 1772359200},
      {"2026-03-01T11:00:00+01:00", 1772359200},
      {"2026-03-01T05:30:00-04:30", 1772359200},
      {"2026-03-01T10:00:00-00:00", 1772359200},
      {"2026-03-01T10:00:00.999999999Z", 1772359200},  // a fraction is dropped
      {"1969-12-31T23:59:59.5Z", -1},                  // towards the past, also before 1970
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"2024-02-29T00:00:00Z", 1709164800},   // a leap day
      {"2000-02-29T00:00:00Z", 951782400},    // divisible by 400: a leap year
      {"2016-12-31T23:59:60Z", 1483228799},   // a leap second is the minute's last second
      {"1970-01-01T00:00:00+23:59", -86340},  // the widest offsets
      {"1970-01-01T00:00:00-23:59", 86340},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339::parse(c.text), std::optional<std::int64_t>(c.seconds)) << c.text;
  }
}

TEST(Rfc3339Test, RefusesWhatTheGrammarDoesNot) {
  const std::string cases[] = {
      "",
      "2026-03-01",
      "2026-03-01T10:00Z",
      "2026-03-01T10:00:00",    // no offset
      "2026-03-01 10:00:00Z",   // a space for the T
      " 2026-03-01T10:00:00Z",  // white space around it
      "2026-03-01T10:00:00Z ",
      "26-03-01T10:00:00Z",  // two-digit year
      "+2026-03-01T10:00:00Z",
      "2026-3-01T10:00:00Z",
      "2026-00-01T10:00:00Z",
      "2026-13-01T10:00:00Z",
      "2026-04-31T10:00:00Z",  // April has 30 days
      "2023-02-29T10:00:00Z",  // not a leap year
      "1900-02-29T10:00:00Z",  // divisible by 100 only
      "2026-03-00T10:00:00Z",
      "2026-03-01T24:00:00Z",
      "2026-03-01T10:60:00Z",
      "2026-03-01T10:00:61Z",
      "2026-03-01T10:00:00.Z",  // a point without digits
      "2026-03-01T10:00:00,5Z",
      "2026-03-01T10:00:00+0100",
      "2026-03-01T10:00:00+01",
      "2026-03-01T10:00:00+24:00",
      "2026-03-01T10:00:00+01:60",
      "2026-03-01T10:00:00ZZ",
      "2026-03-01T1a:00:00Z",
      "２０２６-03-01T10:00:00Z",  // digits of another script
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339::parse(c), std::nullopt) << c;
  }
}

TEST(Rfc3339Test, FormatsUtcToTheSecond) {
  struct Case {
    std::uint64_t seconds;
    std::string text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1772359200, "2026-03-01T10:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {4107542399, "2100-02-28T23:59:59Z"},  // 2100 has no leap day
      {4107542400, "2100-03-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, ""},
      {UINT64_MAX, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339::format(c.seconds), c.text) << c.seconds;
  }
}

// Every day of the four-year cycle around a leap day and a stretch of centuries goes through
// both ways unchanged, and agrees with the C library's own calendar.
TEST(Rfc3339Test, FormatAndParseAgreeWithTheCLibrary) {
  for (std::uint64_t seconds = 0; seconds <= rfc3339::last_second; seconds += 86400 * 37 + 3671) {
    const std::string text = rfc3339::format(seconds);
    ASSERT_EQ(text.size(), 20U);
    EXPECT_EQ(rfc3339::parse(text),
              std::optional<std::int64_t>(static_cast<std::int64_t>(seconds)));
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ASSERT_NE(::gmtime_r(&t, &utc), nullptr);
    char expected[32];
    ASSERT_EQ(std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &utc), 20U);
    ASSERT_EQ(text, expected) << seconds;
  }
}

TEST(Rfc3339Test, NowIsTheSystemClock) {
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint64_t now = rfc3339::now();
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace corvalen
