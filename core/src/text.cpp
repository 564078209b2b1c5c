#include "corvalen/text.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace corvalen {

namespace text {

namespace {

// One step of UTF-8 decoding: the code point (or nothing when the bytes are ill-formed) and how
// many bytes it took. An ill-formed step covers exactly one maximal subpart, so that each one
// becomes one replacement character.
struct Step {
  std::optional<char32_t> code_point;
  std::size_t length = 1;
};

Step decode(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t trail_count = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) {
      second_low = 0xA0;
    } else if (lead == 0xED) {
      second_high = 0x9F;  // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) {
      second_low = 0x90;
    } else if (lead == 0xF4) {
      second_high = 0x8F;  // nothing above U+10FFFF
    }
  } else {
    return {std::nullopt, 1};
  }
  for (std::size_t i = 1; i <= trail_count; ++i) {
    if (at + i >= s.size()) {
      return {std::nullopt, i};
    }
    const unsigned char b = byte(at + i);
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (b < low || b > high) {
      return {std::nullopt, i};
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, trail_count + 1};
}

bool is_white_space(const Step& step) {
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
    const Step step = decode(s, begin);
    if (!is_white_space(step)) {
      break;
    }
    begin += step.length;
  }
  // The end is found walking forward so that a trail byte is never mistaken for a start.
  std::size_t end = begin;
  for (std::size_t at = begin; at < s.size();) {
    const Step step = decode(s, at);
    at += step.length;
    if (!is_white_space(step)) {
      end = at;
    }
  }
  return std::string(s.substr(begin, end - begin));
}

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = from_utf8(s);
  u.toLower(icu::Locale::getRoot());
  return utf8(u);
}

std::string upper_first(std::string_view s) {
  if (s.empty()) {
    return {};
  }
  const Step step = decode(s, 0);
  if (!step.code_point) {
    return std::string(s);
  }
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

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Step step = decode(bytes, at);
    if (step.code_point) {
      out.append(bytes.substr(at, step.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    at += step.length;
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Step step = decode(bytes, at);
    if (!step.code_point) {
      return false;
    }
    at += step.length;
  }
  return true;
}

}  // namespace text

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
