/*
 * Checks the Base64 codec against known pairs, by round trips over growing lengths, and by the
 * exact error for malformed text. Encoding pads to groups of four, and decoding is strict: it
 * takes the standard alphabet with `+` and `/`, full padding and no white space.
 */
#include "corvalen/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvalen {
namespace {

using namespace std::string_literals;

TEST(Base64, KnownEncodingsBothWays) {
  // The first rows run through lengths 0 to 6, so each remainder by 3 appears with its own
  // padding. The `s` suffix keeps the four NUL bytes, which a plain literal would lose.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
      {"\0\0\0\0"s, "AAAAAA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64::encode(c.bytes), c.text);
    const auto decoded = base64::decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256 * 3 + 2; ++i) {
    // 37 is odd, so `i * 37 % 256` takes each byte value once in 256 steps. The string grows by
    // one byte a round, up to 256 * 3 + 2 = 770.
    bytes += static_cast<char>(i * 37 % 256);
    const auto decoded = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << bytes.size();
    ASSERT_EQ(*decoded, bytes);
  }
}

TEST(Base64, RefusalsAndTheirDescriptions) {
  // Symbols are named by byte value, with 61 for `=`, and offsets count from zero. In `Zh==` the
  // `h` stands for 33, binary 100001, but a single decoded byte uses just its top two bits. The
  // other four must be zero, as they are in `g`, 32.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      // Missing or excess padding.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zm9vZ=", "Invalid symbol 61, offset 5."},
      // A lone symbol in the last group.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // White space anywhere, a stray end byte being reported first.
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"!m9vZm9v\t", "Invalid symbol 9, offset 8."},
      {"Zm9vZm9vZm9vZm9v Zg==", "Invalid symbol 32, offset 16."},
      // Letters of other alphabets and non-ASCII bytes.
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm9\xFF", "Invalid symbol 255, offset 3."},
      {"Zm9v\0Zm9"s, "Invalid symbol 0, offset 4."},
      // Bits that the decoded bytes do not use.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = base64::decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

TEST(Base64, ErrorKindsCarryTheirValues) {
  EXPECT_EQ(base64::decode("Zm-v").error(), Base64Error(Base64Error::InvalidSymbol{2, '-'}));
  EXPECT_EQ(base64::decode("Zh==").error(), Base64Error(Base64Error::InvalidLastSymbol{1, 'h'}));
  EXPECT_EQ(base64::decode("Z").error(), Base64Error(Base64Error::InvalidLength{1}));
  EXPECT_TRUE(base64::decode("Zg").error().is<Base64Error::InvalidPadding>());
}

}  // namespace
}  // namespace corvalen
