#include "corvalen/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace corvalen {

namespace text {

namespace {

// Where the run of ASCII bytes that starts at `at` ends. Eight bytes are tested at once: a
// multi-byte character never holds an ASCII byte, and decoding byte by byte would dominate the
// reading of a large file.
std::size_t ascii_end(std::string_view s, std::size_t at) {
  constexpr std::uint64_t high_bits = 0x8080808080808080;
  for (std::uint64_t word = 0; s.size() - at >= sizeof word; at += sizeof word) {
    // Copying into `word` avoids an unaligned read through a cast pointer. The mask gives the same
    // answer in either byte order.
    std::memcpy(&word, s.data() + at, sizeof word);
    if ((word & high_bits) != 0) {
      break;
    }
  }
  // Finds the exact end: after a word with a high bit the first non-ASCII byte is among its eight,
  // otherwise fewer than eight bytes are left.
  while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80) {
    ++at;
  }
  return at;
}

// Malformed bytes have no code point and count as something other than white space, so trimming
// stops at them and keeps them.
bool is_white_space(const Utf8Step& step) {
  return step.code_point && u_isUWhiteSpace(static_cast<UChar32>(*step.code_point));
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

}  // namespace

std::string trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Utf8Step step = decode_utf8(s, begin);
    if (!is_white_space(step)) {
      break;
    }
    begin += step.length;
  }
  // An ASCII byte is always a character of its own (no sequence takes one as a trail byte), so
  // white space in ASCII at the end is dropped from the end, and a text that then ends in an
  // ASCII character ends there: the common case never looks at the text between.
  std::size_t end = s.size();
  while (end > begin && static_cast<unsigned char>(s[end - 1]) < 0x80 &&
         u_isUWhiteSpace(static_cast<UChar32>(s[end - 1]))) {
    --end;
  }
  if (end == begin || static_cast<unsigned char>(s[end - 1]) < 0x80) {
    return std::string(s.substr(begin, end - begin));
  }
  // Otherwise the end is found walking forward so that a trail byte is never mistaken for a
  // start.
  const std::size_t last = end;
  end = begin;
  for (std::size_t at = begin; at < last;) {
    const Utf8Step step = decode_utf8(s, at);
    at += step.length;
    if (!is_white_space(step)) {
      end = at;
    }
  }
  return std::string(s.substr(begin, end - begin));
}

std::string to_lower(std::string_view s) {
  // Plain ASCII lowers the same in the root locale, without the round trip through UTF-16.
  if (std::all_of(s.begin(), s.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(s);
  }
  icu::UnicodeString u = from_utf8(s);
  u.toLower(icu::Locale::getRoot());
  return utf8(u);
}

std::string upper_first(std::string_view s) {
  if (s.empty()) {
    return {};
  }
  const Utf8Step step = decode_utf8(s, 0);
  if (!step.code_point) {
    return std::string(s);
  }
  // Only the first character is converted, and it may grow: "ß" becomes "SS". The rest is appended
  // byte for byte.
  icu::UnicodeString first = from_utf8(s.substr(0, step.length));
  first.toUpper(icu::Locale::getRoot());
  std::string out = utf8(first);
  out.append(s.substr(step.length));
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding ASCII letters keeps the length, so different sizes can never match.
  if (a.size() != b.size()) {
    return false;
  }
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

bool starts_with_white_space(std::string_view s) {
  return !s.empty() && is_white_space(decode_utf8(s, 0));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t valid_from = 0;  // start of the well-formed bytes not yet copied
  for (std::size_t at = ascii_end(bytes, 0); at < bytes.size(); at = ascii_end(bytes, at)) {
    const Utf8Step step = decode_utf8(bytes, at);
    if (!step.code_point) {
      out.append(bytes.substr(valid_from, at - valid_from));
      // U+FFFD in UTF-8. "a\xFFb" becomes "a", these three bytes, then "b"; well-formed stretches
      // are copied whole.
      out.append("\xEF\xBF\xBD");
      valid_from = at + step.length;
    }
    at += step.length;
  }
  out.append(bytes.substr(valid_from));
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t at = ascii_end(bytes, 0); at < bytes.size(); at = ascii_end(bytes, at)) {
    const Utf8Step step = decode_utf8(bytes, at);
    if (!step.code_point) {
      return false;
    }
    at += step.length;
  }
  return true;
}

std::optional<std::string> percent_decode(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out.push_back(part[i]);
      continue;
    }
    // Both digits must be there: "%4" fails here with i = 0 and size 2, while "%41" passes.
    if (i + 2 >= part.size()) {
      return std::nullopt;
    }
    const int high = text::hex_digit(part[i + 1]);
    const int low = text::hex_digit(part[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the whole output because one character may span several escapes: "%C3%A9" gives
  // "é", but "%C3" alone gives nothing.
  if (!text::is_utf8(out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With n =
    // 1844674407370955161 a digit 5 reaches the maximum exactly and a 6 is refused.
    if (n > (max - digit) / 10) {
      return std::nullopt;
    }
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace text

// Blank text counts as absent: "  " gives nothing, and " a " gives "a".
std::optional<std::string> non_empty(std::optional<std::string_view> s) {
  if (!s) {
    return std::nullopt;
  }
  std::string trimmed = text::trim_white_space(*s);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return trimmed;
}

}  // namespace corvalen
