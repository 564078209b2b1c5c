#include "corvalen/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvalen {
namespace {

struct Pair {
  std::string input;
  std::string expected;
};

TEST(TextTest, TrimWhiteSpace) {
  const Pair cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\r\v\fx\x0B", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},  // no-break space, ideographic space
      {"\xE2\x80\xA8x\xC2\x85", "x"},  // line separator, next line
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is not
      {" \xFF ", "\xFF"},                                          // ill-formed bytes are kept
      {"   ", ""},
      // The end as a walk from the start finds it, whatever comes before the ASCII at the end.
      {"x\xC2\xA0 \n", "x"},
      {"\xC3\xA9 \t", "\xC3\xA9"},
      {"x\xE2\x80 ", "x\xE2\x80"},  // a sequence cut short before a space
      {"\xC2\xA0"
       "a\xC3\xA9"
       "b  ",
       "a\xC3\xA9"
       "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim_white_space(c.input), c.expected) << c.input;
  }
}

TEST(TextTest, ToLowerUsesFullRootMapping) {
  const Pair cases[] = {
      {"ABC xyZ", "abc xyz"},
      {"\xC4\xB0", "i\xCC\x87"},  // İ → i + combining dot (full mapping, not Turkish)
      {"I", "i"},                 // no Turkish dotless i
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ → σα
      {"\xC3\x84RGER", "\xC3\xA4rger"},          // Ärger
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::to_lower(c.input), c.expected) << c.input;
  }
}

TEST(TextTest, UpperFirst) {
  const Pair cases[] = {
      {"", ""},
      {"intro", "Intro"},
      {"\xC3\x9F"
       "ende",
       "SSende"},                                  // ß → SS
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // été → Été, rest unchanged
      {"iNTRO", "INTRO"},
      {"1st", "1st"},
      {"\xEF\xAC\x81x", "FIx"},  // the fi ligature has a two-letter upper case
      {"\xFFx", "\xFFx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::upper_first(c.input), c.expected) << c.input;
  }
}

TEST(TextTest, AsciiFolding) {
  EXPECT_EQ(text::ascii_lower("MiXeD \xC3\x84 Z@["), "mixed \xC3\x84 z@[");
  EXPECT_TRUE(text::ascii_iequals("Scene", "sCENE"));
  EXPECT_FALSE(text::ascii_iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ in ASCII folding
  EXPECT_FALSE(text::ascii_iequals("ab", "abc"));
  EXPECT_FALSE(text::ascii_iequals("@", "`"));
}

TEST(TextTest, LossyUtf8ReplacesEachMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const Pair cases[] = {
      {"plain", "plain"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", r},  // truncated sequence: one
      {"a\xF0\x9F\x98z", "a" + r + "z"},
      {"\xC0\xAF", r + r},                  // overlong lead: two
      {"\xE0\x80\x80", r + r + r},          // E0 needs A0..BF next
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", r},
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\x80\xBF", r + r},
      {"\xF5\xFF", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lossy_utf8(c.input), c.expected) << c.input;
    EXPECT_EQ(text::is_utf8(c.input), c.input == c.expected) << c.input;
  }
}

// The ASCII between other characters is passed over a word at a time: whatever a word holds, and
// wherever a sequence starts or is cut relative to a word, the answer is the byte-wise one.
TEST(TextTest, Utf8AtEveryPlaceInAWord) {
  const std::string r = "\xEF\xBF\xBD";
  const Pair pieces[] = {
      {"\xC3\xA4", "\xC3\xA4"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80", r},
      {"\xFF", r},
      {"\xF0\x9F\x98", r},
      {"\xE2\x82", r},
  };
  for (const Pair& piece : pieces) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
        const std::string input = std::string(before, 'a') + piece.input + std::string(after, 'z');
        const std::string expected =
            std::string(before, 'a') + piece.expected + std::string(after, 'z');
        EXPECT_EQ(text::lossy_utf8(input), expected) << before << " " << after;
        EXPECT_EQ(text::is_utf8(input), input == expected) << before << " " << after;
      }
    }
  }
}

TEST(TextTest, StartsWithWhiteSpace) {
  EXPECT_TRUE(text::starts_with_white_space(" x"));
  EXPECT_TRUE(text::starts_with_white_space("\xE3\x80\x80x"));  // ideographic space
  EXPECT_FALSE(text::starts_with_white_space(""));
  EXPECT_FALSE(text::starts_with_white_space("x "));
  EXPECT_FALSE(text::starts_with_white_space("\xE3\x80"));  // cut short
  EXPECT_FALSE(text::starts_with_white_space("\x80 "));
}

TEST(TextTest, NonEmpty) {
  EXPECT_EQ(non_empty(std::nullopt), std::nullopt);
  EXPECT_EQ(non_empty(""), std::nullopt);
  EXPECT_EQ(non_empty(" \t\xC2\xA0"), std::nullopt);
  EXPECT_EQ(non_empty("  Title "), "Title");
}

TEST(TextTest, UnsignedDecimal) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"0", 0},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one past the largest
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"-7", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"1 2", std::nullopt},
      {"7a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::unsigned_decimal(c.text), c.number) << c.text;
  }
}

}  // namespace
}  // namespace corvalen
