/*
 * Checks the JSON reader, the compact and pretty writers, the sorted object type, and the typed
 * and record readers layered on them. Most tests run a table of inputs against exact text or exact
 * messages, so a change of wording or column counting shows up here as a failure. Input goes
 * through two small helpers, one for text that must be accepted and one for text that must be
 * refused. Several writer tests read their output back, which ties the two directions together.
 * The record tests share one sample struct and a field list that logs the order in which members
 * are delivered.
 */
#include "corvalen/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <variant>

namespace corvalen::json {

// Failures show the JSON text; internal linkage keeps it clear of other test files.
[[maybe_unused]] static void PrintTo(const Value& v, std::ostream* os) {
  *os << to_string(v);
}

namespace {

// The check is non-fatal, so a refused text is reported and the test goes on with a null value.
// The streamed error() is evaluated only when the check fails, which matters because error() may
// not be called on a result that holds a value. Callers that dereference if_object() or
// if_string() on the result depend on the text having been accepted.
Value parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error();
  return v ? *v : Value();
}

// Accepted text comes back as the word "accepted", so comparing with the expected message fails
// with a readable difference and error() is not touched on a success.
std::string refusal(std::string_view text) {
  auto v = parse(text);
  return v ? std::string("accepted") : v.error();
}

// Depth 2 gives "[[]]", so the innermost array is empty and the count of opening brackets equals
// the nesting level.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Lines and columns start at 1. An early end is placed one past the last character: "[1, 2" has
// five characters and reports column 6, while text ending in a newline reports column 1 of the
// next line.
TEST(JsonRead, SyntaxErrorsNameTheirPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Which column is named depends on the error. A number out of range is placed at its first
  // character, so "[1e400]" gives column 2, whereas a malformed number is placed at the character
  // that breaks it, so "01" also gives column 2. Range is judged on the whole value: "0.5e309" is
  // 5e308 and "1000e306" is 1e309, both above the largest double. Objects count as levels too:
  // after the five characters of the opening object and key, the 128th bracket is level 129 and
  // sits at column 133.
  const Case cases[] = {
      {"{\n  \"a\": 1,\n", "EOF while parsing an object at line 3 column 1"},
      {"{}  x", "trailing characters at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 6"},
      {"[1, 2", "EOF while parsing a list at line 1 column 6"},
      {"[1,", "EOF while parsing a list at line 1 column 4"},
      {"\"ab", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"[trux]", "expected value at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 2"},
      {"-1e400", "number out of range at line 1 column 1"},
      {"0.5e309", "number out of range at line 1 column 1"},
      {"1000e306", "number out of range at line 1 column 1"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 1"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},      // overlong
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // encoded surrogate
      {"\"\xe2\x82\"", "invalid UTF-8 in string at line 1 column 2"},      // cut short
      {"\"\xc3\xa9\xc3\xa9\" x",
       "trailing characters at line 1 column 6"},  // columns count characters
      {"[\n\"\xe2\x82\xac\", ?]", "expected value at line 2 column 6"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {nested(129), "recursion limit exceeded at line 1 column 129"},
      {"{\"a\":" + nested(128) + "}", "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.text), c.message) << c.text;
  }
}

TEST(JsonRead, NestingUpToTheLimitIsRead) {
  // Exactly the limit must be accepted; the table of syntax errors covers one level more.
  Value v = parsed(nested(max_depth));
  std::size_t depth = 0;
  // Walks down through the first elements, counting arrays. For "[[]]" the outer array moves to
  // the inner one and the loop makes depth 1, then the empty inner array makes it 2 and leaves.
  for (const Value* at = &v; const Array* items = at->if_array(); ++depth) {
    at = items->empty() ? nullptr : &items->front();
    if (at == nullptr) {
      // The innermost array is counted here because break skips the loop's own increment. Going
      // round again instead would evaluate the condition on a null pointer.
      ++depth;
      break;
    }
  }
  EXPECT_EQ(depth, max_depth);
  // The enclosing object uses up one level, so one array fewer still reaches the limit exactly.
  EXPECT_TRUE(parse("{\"a\":" + nested(max_depth - 1) + "}").has_value());
}

TEST(JsonRead, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value value;
  };
  // Without a fraction or exponent, a number is unsigned when it is not negative and signed when
  // it is, with "-0" read as unsigned zero. An integer too large for its 64-bit type becomes a
  // double, as 18446744073709551616 does, being one above the unsigned maximum. A fraction or
  // exponent makes a double even for whole values such as "4e0". Too small a magnitude gives zero
  // rather than an error, and a big exponent alone is no error: "0.001e310" is 1e307.
  const Case cases[] = {
      {"4", Value(std::uint64_t{4})},
      {"-4", Value(std::int64_t{-4})},
      {"0", Value(std::uint64_t{0})},
      {"-0", Value(std::uint64_t{0})},
      {"4.0", Value(4.0)},
      {"4e0", Value(4.0)},
      {"4E+0", Value(4.0)},
      {"-0.0", Value(-0.0)},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"0.1", Value(0.1)},
      {"2.2250738585072011e-308", Value(2.2250738585072011e-308)},
      {"5e-324", Value(5e-324)},
      {"1e-400", Value(0.0)},
      {"100e-402", Value(0.0)},
      {"0.0001e-99999999999999999999999", Value(0.0)},
      {"0.001e310", Value(1e307)},
      {"1.7976931348623157e308", Value(1.7976931348623157e308)},
  };
  for (const auto& c : cases) {
    Value v = parsed(c.text);
    EXPECT_EQ(v, c.value) << c.text;
    // Compared separately so that a case cannot pass on numeric equality alone, for example with 4
    // read where 4.0 is wanted.
    EXPECT_EQ(v.kind(), c.value.kind()) << c.text;
  }
  // Negative and positive zero compare equal as doubles, so the sign kept after underflow needs
  // its own check.
  EXPECT_TRUE(std::signbit(*parsed("-1e-400").if_f64()));
}

TEST(JsonRead, RepeatedKeysKeepTheLaterValueAndAreRecorded) {
  // Read left to right, the first repeat is "b", then "a", then "b" again, then "c". The record
  // therefore holds b, a, c: ordered by first repeat, with the third "b" not listed twice.
  Value v = parsed(R"({"b": 1, "a": 2, "b": 3, "c": 0, "a": 4, "b": 5, "c": 6})");
  const Object& o = *v.if_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(*o.find("a"), Value(4));
  EXPECT_EQ(*o.find("b"), Value(5));
  EXPECT_EQ(*o.find("c"), Value(6));
  EXPECT_EQ(o.duplicate_keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(o.is_duplicate("a"));
  // The record of repeats is not part of the value.
  EXPECT_EQ(v, parsed(R"({"a": 4, "b": 5, "c": 6})"));
}

TEST(JsonRead, ObjectsHoldKeysInByteOrder) {
  // Order follows the UTF-8 bytes, not an alphabet: "B" is 0x42, "a" is 0x61, "b" is 0x62, and the
  // escaped letter starts with 0xc3. The nested object has its keys reversed in the text to show
  // that inner objects are sorted as well.
  Value v = parsed(R"({"b": 1, "\u00e9": 2, "B": 3, "a": {"z": [], "y": {}}})");
  std::vector<std::string> keys;
  for (const Member& m : *v.if_object()) {
    keys.push_back(m.key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
  EXPECT_EQ(to_string(v), R"({"B":3,"a":{"y":{},"z":[]},"b":1,"é":2})");
}

TEST(JsonRead, LargeObjectsAreSortedWithoutRepeatsLost) {
  std::string text = "{";
  const int n = 30000;
  // Counts down from 29999 to 0, so the keys arrive far from sorted order. Each member leaves a
  // trailing comma, which the final repeat of "k7" relies on to follow as the last member.
  for (int i = n; i-- > 0;) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  text += "\"k7\":-1}";
  Value v = parsed(text);
  const Object& o = *v.if_object();
  EXPECT_EQ(o.size(), static_cast<std::size_t>(n));
  // The repeat stands 30000 members into the text yet must still win over the earlier 7, so
  // sorting may not lose which of two equal keys came later.
  EXPECT_EQ(*o.find("k7"), Value(-1));
  EXPECT_EQ(*o.find("k29999"), Value(29999));
  EXPECT_EQ(o.duplicate_keys(), std::vector<std::string>{"k7"});
}

TEST(JsonRead, StringsDecodeEscapesAndKeepUtf8) {
  struct Case {
    const char* text;
    const char* value;
  };
  // The surrogate pair d83d, de00 joins into one code point: 0x3d shifted left by ten bits plus
  // 0x200 plus 0x10000 is 0x1f600, written as four UTF-8 bytes. Two separately encoded halves
  // would be invalid UTF-8.
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.text), Value(std::string(c.value))) << c.text;
  }
  // Kept out of the table because its values are C strings, which would end at the zero byte. The
  // explicit length 3 keeps the byte in the expected text.
  EXPECT_EQ(*parsed(R"("a\u0000b")").if_string(), std::string("a\0b", 3));
}

TEST(JsonWrite, FloatLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation is used from 0.00001 up to just below 1e16, and an exponent outside that, with
  // a plus sign when it is positive. Whole values get ".0" so that they read back as doubles and
  // not as integers. The sum of 0.1 and 0.2 needs all seventeen digits to read back as the same
  // double. NaN and the infinities have no JSON form and become null.
  const Case cases[] = {
      {4.0, "4.0"},
      {100.0, "100.0"},
      {0.25, "0.25"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-9, "-2.5e-9"},
      {1e15, "1000000000000000.0"},
      {123456.789, "123456.789"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345e300, "1.2345e+300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-4.5, "-4.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text);
    // Non-finite values are left out of the round trip, since their null reads back as null and
    // not as a number.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parsed(c.text), Value(c.value)) << c.text;
    }
  }
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string value;
    const char* text;
  };
  // Control characters without a short escape use four lowercase hex digits. The slash, 0x7f and
  // multi-byte characters stay as they are, although the reader also accepts an escaped slash. The
  // value with a zero byte is built with its length, since a plain literal would come out empty.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"/\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted(out, c.value);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(parsed(c.text), Value(c.value));
  }
}

// Plain text is passed over several bytes at a time, so every character that ends it is tried at
// every place in a text longer than one step.
TEST(JsonWrite, EscapesWhereverTheyFallInLongText) {
  // The zero character is built with a count because a literal holding just a zero byte would
  // convert to an empty string. An empty second member can stand for "unchanged" since no
  // character here is written as nothing.
  const struct {
    std::string character;
    std::string written;  // empty when written as it is
  } cases[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},
      {"\n", "\\n"},       {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"}, {std::string(1, '\0'), "\\u0000"},
      {"\x7f", ""},        {" ", ""},
      {"\xc3\xa9", ""},    {"\xf0\x9f\x98\x80", ""},
  };
  const std::string plain = "abcdefghijklmnopqrst";
  for (const auto& c : cases) {
    // The bound is inclusive: twenty letters have twenty-one insertion points, counting before the
    // first and after the last.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      // The first byte is printed as a number, as the raw byte could be a control character or a
      // fragment of UTF-8.
      SCOPED_TRACE(::testing::Message() << "character " << int(c.character[0]) << " at " << at);
      const std::string value = plain.substr(0, at) + c.character + plain.substr(at);
      const std::string written = c.written.empty() ? c.character : c.written;
      const std::string text = "\"" + plain.substr(0, at) + written + plain.substr(at) + "\"";
      std::string out;
      append_quoted(out, value);
      EXPECT_EQ(out, text);
      EXPECT_EQ(parsed(text), Value(value));
    }
  }
}

TEST(JsonRead, StringRefusalsPointAtTheirByteWhereverItFalls) {
  const std::string plain = "abcdefghijklmnopqrst";
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    SCOPED_TRACE(at);
    // The opening quote is column 1, so a bad byte after no letters is at column 2. With the
    // closing quote missing, the end of the text falls on the same column, which lets the three
    // checks share this value.
    const std::string column = std::to_string(at + 2);
    EXPECT_EQ(refusal("\"" + plain.substr(0, at) + "\x01" + plain.substr(at) + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  column);
    EXPECT_EQ(refusal("\"" + plain.substr(0, at) + "\xff" + plain.substr(at) + "\""),
              "invalid UTF-8 in string at line 1 column " + column);
    EXPECT_EQ(refusal("\"" + plain.substr(0, at)),
              "EOF while parsing a string at line 1 column " + column);
  }
}

TEST(JsonWrite, DeepPrettyTextKeepsTwoSpacesPerLevel) {
  constexpr std::size_t depth = 40;
  std::string text;
  // Builds the expected text by hand: 39 opening lines, the innermost "[]" indented by 78 spaces,
  // then 39 closing lines from level 38 back to 0. For depth 2 the same steps give "[", an
  // indented "[]" and "]".
  for (std::size_t i = 0; i + 1 < depth; ++i) {
    text += std::string(2 * i, ' ') + "[\n";
  }
  text += std::string(2 * (depth - 1), ' ') + "[]";
  for (std::size_t i = depth - 1; i-- > 0;) {
    text += "\n" + std::string(2 * i, ' ') + "]";
  }
  EXPECT_EQ(to_pretty_string(parsed(nested(depth))), text);
}

TEST(JsonWrite, CompactAndPrettyForms) {
  // Keys are deliberately unsorted and 1e2 is in exponent form, so the output shows both key
  // sorting and number layout. Empty arrays and objects stay on one line in the pretty form, even
  // as the sole element of an array.
  Value v = parsed(R"({"b": [1, -2, 2.5, "x", null, true, false, [], {}],
                       "a": {"e": {}, "f": [[]], "g": {"h": 1e2}}, "c": []})");
  EXPECT_EQ(to_string(v),
            R"({"a":{"e":{},"f":[[]],"g":{"h":100.0}},"b":[1,-2,2.5,"x",null,true,false,[],{}],)"
            R"("c":[]})");
  EXPECT_EQ(to_pretty_string(v),
            "{\n"
            "  \"a\": {\n"
            "    \"e\": {},\n"
            "    \"f\": [\n"
            "      []\n"
            "    ],\n"
            "    \"g\": {\n"
            "      \"h\": 100.0\n"
            "    }\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    \"x\",\n"
            "    null,\n"
            "    true,\n"
            "    false,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(to_pretty_string(Value(Object())), "{}");
  EXPECT_EQ(to_pretty_string(Value("s")), "\"s\"");
  EXPECT_EQ(to_string(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(parsed(to_pretty_string(v)), v);
}

TEST(JsonWrite, PrettyWriterKeepsTheCallersKeyOrder) {
  // The object is copied out of the temporary value; a reference to it would dangle once this
  // statement ends.
  Object kept = *parsed(R"({"zeta": {"b": 1, "a": [2]}, "alpha": []})").if_object();
  // Keys written one by one come out in call order, with "type" before "scenes", while members()
  // emits an object's own sorted order, so "alpha" precedes "zeta". The number 4 appears as 4
  // through u64 and as 4.0 through f64. The calls have to nest properly, and members() is made
  // while the outer object is still open.
  PrettyWriter w;
  w.begin_object()
      .key("type")
      .string("timeline")
      .key("version")
      .u64(4)
      .key("scenes")
      .begin_array()
      .begin_object()
      .key("duration")
      .f64(4)
      .key("parts")
      .begin_array()
      .end_array()
      .key("on")
      .boolean(true)
      .key("none")
      .null()
      .end_object()
      .end_array()
      .key("empty")
      .begin_object()
      .end_object()
      .members(kept)
      .end_object();
  EXPECT_EQ(w.take(),
            "{\n"
            "  \"type\": \"timeline\",\n"
            "  \"version\": 4,\n"
            "  \"scenes\": [\n"
            "    {\n"
            "      \"duration\": 4.0,\n"
            "      \"parts\": [],\n"
            "      \"on\": true,\n"
            "      \"none\": null\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"alpha\": [],\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      2\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
  // The writer is used again after take() and must start from empty text, with nothing left over
  // from the first document.
  w.begin_array().value(Value(1.5)).end_array();
  EXPECT_EQ(w.take(), "[\n  1.5\n]");
}

TEST(JsonWrite, KeptMembersLeaveOutTheRecordsOwnKeys) {
  const Object kept = *parsed(R"({"a": 1, "id": "old", "z": [true]})").if_object();
  // A name absent from the kept object, such as "name", is simply skipped.
  const std::string_view own[] = {"id", "name"};
  EXPECT_EQ(to_string(Value(without(kept, own))), R"({"a":1,"z":[true]})");
  PrettyWriter w;
  // The writer has already written its own "id", so the kept "old" one must be left out or the key
  // would appear twice.
  w.begin_object().key("id").string("new").members(kept, own).end_object();
  EXPECT_EQ(w.take(), "{\n  \"id\": \"new\",\n  \"a\": 1,\n  \"z\": [\n    true\n  ]\n}");
}

TEST(JsonObject, SetFindErase) {
  Object o;
  // Setting "b" a second time replaces its value instead of adding a member, and "a" sorts ahead
  // of "b" although it was set later. A missing key gives a null pointer from find() and false
  // from erase().
  o.set("b", Value(1));
  o.set("a", Value(2));
  o.set("b", Value(3));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->key, "a");
  EXPECT_EQ(*o.find("b"), Value(3));
  EXPECT_EQ(o.find("c"), nullptr);
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(to_string(Value(o)), R"({"b":3})");
}

TEST(JsonTyped, MessagesNameWhatWasFound) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::string_view tags[] = {"addScene", "updateScene"};
  // A wrong kind gives "invalid type", and an integer of the right kind outside the range gives
  // "invalid value". Limits are probed one step beyond: 4294967296 for u32, -2147483649 and
  // 2147483648 for i32, 256 for u8. Integer readers refuse 4.0 although it is whole. The entries
  // call error() while the table is being built, so each of those inputs has to be one its reader
  // refuses.
  const Case cases[] = {
      {describe(Value()), "null"},
      {describe(Value(true)), "boolean `true`"},
      {describe(Value(4)), "integer `4`"},
      {describe(Value(-4)), "integer `-4`"},
      {describe(Value(4.5)), "floating point `4.5`"},
      {describe(Value(4.0)), "floating point `4.0`"},
      {describe(Value("a\"b\n")), R"(string "a\"b\n")"},
      {describe(Value(Array())), "sequence"},
      {describe(Value(Object())), "map"},
      {missing_field("id"), "missing field `id`"},
      {duplicate_field("op"), "duplicate field `op`"},
      {invalid_type(Value(), "f64"), "invalid type: null, expected f64"},
      {invalid_value(Value(12), "variant index 0 <= i < 12"),
       "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {unknown_variant("x", tags),
       "unknown variant `x`, expected one of `addScene`, `updateScene`"},
      {read_u32(Value(-1)).error(), "invalid value: integer `-1`, expected u32"},
      {read_u32(Value(std::uint64_t{1} << 32)).error(),
       "invalid value: integer `4294967296`, expected u32"},
      {read_u32(Value(4.5)).error(), "invalid type: floating point `4.5`, expected u32"},
      {read_u32(Value(4.0)).error(), "invalid type: floating point `4.0`, expected u32"},
      {read_u32(Value("4")).error(), R"(invalid type: string "4", expected u32)"},
      {read_i32(Value(std::int64_t{-2147483649})).error(),
       "invalid value: integer `-2147483649`, expected i32"},
      {read_i32(Value(2147483648u)).error(), "invalid value: integer `2147483648`, expected i32"},
      {read_u64(Value(-1)).error(), "invalid value: integer `-1`, expected u64"},
      {read_i64(Value(std::numeric_limits<std::uint64_t>::max())).error(),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {read_f64(Value()).error(), "invalid type: null, expected f64"},
      {read_optional_f64(Value(false)).error(), "invalid type: boolean `false`, expected f64"},
      {read_string(Value(1)).error(), "invalid type: integer `1`, expected a string"},
      {read_optional_string(Value(Array())).error(), "invalid type: sequence, expected a string"},
      {read_bool(Value()).error(), "invalid type: null, expected a boolean"},
      {read_optional_bool(Value(0)).error(), "invalid type: integer `0`, expected a boolean"},
      {read_u8(Value(256)).error(), "invalid value: integer `256`, expected u8"},
      {read_u8(Value(-1)).error(), "invalid value: integer `-1`, expected u8"},
      {read_u8(Value(1.0)).error(), "invalid type: floating point `1.0`, expected u8"},
      {read_optional_u64(Value(-1)).error(), "invalid value: integer `-1`, expected u64"},
      {invalid_length(3, "struct Mark with 2 elements"),
       "invalid length 3, expected struct Mark with 2 elements"},
      {read_array(Value(Object())).error(), "invalid type: map, expected a sequence"},
      {read_object(Value(Array()), "struct Scene").error(),
       "invalid type: sequence, expected struct Scene"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(JsonTyped, ReadsInRange) {
  EXPECT_EQ(read_u32(Value(4294967295u)).value(), 4294967295u);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
  // literal would give a wider type.
  EXPECT_EQ(read_i32(Value(-2147483647 - 1)).value(), -2147483647 - 1);
  EXPECT_EQ(read_i64(Value(-5)).value(), -5);
  EXPECT_EQ(read_i64(Value(5)).value(), 5);
  EXPECT_EQ(read_u64(Value(std::numeric_limits<std::uint64_t>::max())).value(),
            std::numeric_limits<std::uint64_t>::max());
  // Integers are accepted where a double is wanted, though the reverse is refused.
  EXPECT_EQ(read_f64(Value(4)).value(), 4.0);
  EXPECT_EQ(read_f64(Value(-4)).value(), -4.0);
  // The outer value() unwraps the reader's result. What remains is an optional, empty for null, so
  // a null is a successful read and not an error.
  EXPECT_EQ(read_optional_f64(Value()).value(), std::nullopt);
  EXPECT_EQ(read_optional_string(Value()).value(), std::nullopt);
  EXPECT_EQ(read_optional_string(Value("x")).value(), "x");
  EXPECT_EQ(read_bool(Value(false)).value(), false);
  EXPECT_EQ(read_optional_bool(Value()).value(), std::nullopt);
  EXPECT_EQ(read_optional_bool(Value(true)).value(), true);
  EXPECT_EQ(read_u8(Value(255)).value(), 255);
  EXPECT_EQ(read_optional_u64(Value()).value(), std::nullopt);
  EXPECT_EQ(read_optional_u64(Value(7)).value(), 7u);
}

struct Scene {
  std::string id;
  double duration = 0;
  std::optional<std::string> title;
};

// The callbacks hold references to the scene and, through the copied logger, to the order vector,
// so both must outlive the returned list. The flag after the name says whether absence is an
// error. The fields are listed as id, title, duration, unlike their sorted order, so that tests
// can tell the two orders apart.
std::vector<Field> scene_fields(Scene& s, std::vector<std::string>& order) {
  auto log = [&order](std::string_view key) { order.emplace_back(key); };
  return {
      {"id", true,
       [&s, log](const Value& v) -> std::expected<void, std::string> {
         log("id");
         auto r = read_string(v);
         if (!r) {
           // The reader's result and the callback's return have different types, so the error is
           // wrapped again. Returning here also leaves the scene's member unassigned when the
           // value is bad.
           return std::unexpected(r.error());
         }
         s.id = *r;
         return {};
       }},
      {"title", false,
       [&s, log](const Value& v) -> std::expected<void, std::string> {
         log("title");
         auto r = read_optional_string(v);
         if (!r) {
           return std::unexpected(r.error());
         }
         s.title = *r;
         return {};
       }},
      {"duration", true,
       [&s, log](const Value& v) -> std::expected<void, std::string> {
         log("duration");
         auto r = read_f64(v);
         if (!r) {
           return std::unexpected(r.error());
         }
         s.duration = *r;
         return {};
       }},
  };
}

TEST(JsonRecord, ReadsMembersInKeyOrderAndKeepsTheRest) {
  Scene s;
  std::vector<std::string> order;
  auto fields = scene_fields(s, order);
  Object kept;
  Value v = parsed(R"({"zz": {"b": 1, "a": 2}, "title": "T", "id": "s1", "duration": 4, "aa": 1})");
  ASSERT_TRUE(read_record(*v.if_object(), fields, &kept).has_value());
  // Callbacks follow the object's sorted keys, not the text, where title comes first, nor the
  // field list, where id does.
  EXPECT_EQ(order, (std::vector<std::string>{"duration", "id", "title"}));
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.duration, 4.0);
  EXPECT_EQ(s.title, "T");
  // Members that match no field are collected whole, with their nested values, and come out
  // sorted.
  EXPECT_EQ(to_string(Value(kept)), R"({"aa":1,"zz":{"a":2,"b":1}})");
}

TEST(JsonRecord, TagsByNameOrIndex) {
  const std::string_view variants[] = {"open", "close", "list"};
  struct Case {
    const char* text;
    // Holds either the expected index or the expected message, so accepted and refused tags can
    // share one table.
    std::variant<std::size_t, const char*> want;
  };
  // A tag may be a name or its position, so "list" gives 2 and the integer 0 means "open". With
  // three variants the valid positions are 0 to 2. Names must match in case, a repeated tag is
  // refused even when both values agree, and 1.0 counts as a wrong type rather than as position 1.
  const Case cases[] = {
      {R"({"request": "list", "x": 1})", std::size_t{2}},
      {R"({"request": 0})", std::size_t{0}},
      {R"({"op": "open"})", "missing field `request`"},
      {R"({"request": "open", "request": "open"})", "duplicate field `request`"},
      {R"({"request": "Open"})", "unknown variant `Open`, expected one of `open`, `close`, `list`"},
      {R"({"request": 3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"request": -1})", "invalid value: integer `-1`, expected variant index 0 <= i < 3"},
      {R"({"request": 1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"request": null})", "invalid type: null, expected variant identifier"},
  };
  for (const auto& c : cases) {
    auto tag = read_tag(*parsed(c.text).if_object(), "request", variants);
    if (const auto* index = std::get_if<std::size_t>(&c.want)) {
      EXPECT_EQ(tag, *index) << c.text;
    } else {
      // Comparing with an unexpected value requires the result to hold an error as well as the
      // same message, so an accepted tag fails the check.
      EXPECT_EQ(tag, std::unexpected(std::string(std::get<const char*>(c.want)))) << c.text;
    }
  }
}

TEST(JsonRecord, Refusals) {
  struct Case {
    const char* text;
    Duplicates duplicates;
    const char* message;
  };
  // Where several faults are present, the expected message fixes which one wins. In the last case
  // the title also has a wrong type, but "duration" sorts before "title", so its repeat is the one
  // reported.
  const Case cases[] = {
      // Missing fields come after every member, in field order.
      {R"({"title": "t"})", Duplicates::keep_last, "missing field `id`"},
      {R"({"id": "s"})", Duplicates::keep_last, "missing field `duration`"},
      // A bad member is met before the absence of an earlier field is noticed.
      {R"({"duration": null})", Duplicates::keep_last, "invalid type: null, expected f64"},
      {R"({"duration": 1, "id": 2})", Duplicates::keep_last,
       "invalid type: integer `2`, expected a string"},
      {R"({"id": "a", "id": "b", "duration": 1})", Duplicates::refuse, "duplicate field `id`"},
      {R"({"id": "a", "duration": 1, "title": 1, "duration": 2})", Duplicates::refuse,
       "duplicate field `duration`"},
  };
  for (const auto& c : cases) {
    // The scene, log and fields are made anew for each case, so values from one refused record
    // cannot reach the next.
    Scene s;
    std::vector<std::string> order;
    auto fields = scene_fields(s, order);
    auto r = read_record(*parsed(c.text).if_object(), fields, nullptr, c.duplicates);
    // Stops the test here if the record was accepted, since error() may be read only from a failed
    // result.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  // Repeats of members that are not fields, and repeats without refusal, are read.
  Scene s;
  std::vector<std::string> order;
  auto fields = scene_fields(s, order);
  // No duplicates argument is passed, and the default lets the later "b" replace "a" in the id.
  ASSERT_TRUE(
      read_record(*parsed(R"({"id": "a", "id": "b", "duration": 1, "x": 1, "x": 2})").if_object(),
                  fields)
          .has_value());
  EXPECT_EQ(s.id, "b");
  // Even when repeats are refused, that applies to listed fields; "x" is not one of them, so its
  // repeat passes. With a null pointer for the kept object, unlisted members are accepted without
  // being collected.
  ASSERT_TRUE(read_record(*parsed(R"({"id": "a", "duration": 1, "x": 1, "x": 2})").if_object(),
                          fields, nullptr, Duplicates::refuse)
                  .has_value());
}

}  // namespace
}  // namespace corvalen::json
