/*
 * Writes JSON text, either from a whole Value, compact or indented, or step by step through
 * PrettyWriter. Both routes use the same functions for strings, numbers and line breaks, so their
 * output agrees. In PrettyWriter each key and value first passes before_value, which decides on
 * the comma and line break from the innermost entry of levels_ and from after_key_. Inside an
 * object, key must therefore come before each value, and each begin needs its matching end before
 * take collects the text.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "corvalen/json.hpp"
#include "words.hpp"

namespace corvalen::json {

namespace {

template <class N>
void append_integer(std::string& out, N n) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion can't run out
  // of room and `ec` needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void append_indent(std::string& out, std::size_t depth) {
  out.append(depth * 2, ' ');
}

// A new line indented by `depth` levels, in one append for the usual depths.
void append_line_break(std::string& out, std::size_t depth) {
  static constexpr std::string_view shallow =
      "\n                                                                ";
  if (const std::size_t length = 1 + depth * 2; length <= shallow.size()) {
    out.append(shallow.substr(0, length));
    return;
  }
  out += '\n';
  append_indent(out, depth);
}

// The items between `open` and `close`, each written by `write_one`.
template <typename Items, typename WriteOne>
void write_items(std::string& out, const Items& items, char open, char close,
                 std::optional<std::size_t> depth, WriteOne write_one) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) {
      out += ',';
    }
    first = false;
    if (depth) {
      append_line_break(out, *depth + 1);
    }
    write_one(item);
  }
  // `first` is still true when nothing was written, so an empty container closes right behind its
  // opening bracket.
  if (depth && !first) {
    append_line_break(out, *depth);
  }
  out += close;
}

// Writes `v` compact without a depth, else pretty as if its first line continued a line indented
// by `depth` levels. An empty array or object is "[]" or "{}" in both layouts.
void write_value(std::string& out, const Value& v, std::optional<std::size_t> depth) {
  // Children go one level deeper in the pretty layout; in the compact one the depth stays absent
  // all the way down.
  const std::optional<std::size_t> inner = depth ? std::optional(*depth + 1) : std::nullopt;
  switch (v.kind()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += *v.if_bool() ? "true" : "false";
      return;
    case Kind::unsigned_integer:
      append_integer(out, *v.if_u64());
      return;
    case Kind::signed_integer:
      append_integer(out, *v.if_i64());
      return;
    case Kind::floating:
      out += format_f64(*v.if_f64());
      return;
    case Kind::string:
      append_quoted(out, *v.if_string());
      return;
    case Kind::array:
      write_items(out, *v.if_array(), '[', ']', depth,
                  [&](const Value& item) { write_value(out, item, inner); });
      return;
    case Kind::object:
      write_items(out, *v.if_object(), '{', '}', depth, [&](const Member& m) {
        append_quoted(out, m.key);
        out += depth ? ": " : ":";
        write_value(out, m.value, inner);
      });
      return;
  }
}

}  // namespace

// Writes the shortest digits that read back as the same double, and always with a point or an
// exponent, so the text is not mistaken for an integer. JSON has no form for NaN or infinity, so
// these become "null" and do not survive a round trip.
std::string format_f64(double d) {
  if (!std::isfinite(d)) {
    return "null";
  }
  if (d == 0) {
    // Negative zero equals 0, so only the sign bit can tell the two apart.
    return std::signbit(d) ? "-0.0" : "0.0";
  }
  // Scientific form gives the shortest round-trip digits: "-d.ddde+XX".
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  digits += sci[0];
  // In "1.25e+02" the `e` is at 4, so the two characters from index 2 are added and the digits are
  // "125". In "1e+20" the `e` is at 1 and there is no fraction to add.
  if (e > 1) {
    digits.append(sci.substr(2, e - 2));
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus sign but not a plus.
  if (exp_text.front() == '+') {
    exp_text.remove_prefix(1);
  }
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int n = static_cast<int>(digits.size());
  if (exponent >= 0 && exponent <= 15) {
    // 1200 is "1.2e+03": digits "12", exponent 3, so two zeros and ".0" follow and give "1200.0".
    // 1234.5 has five digits for four integer places, so the point goes after the fourth.
    if (n <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
  } else if (exponent < 0 && exponent >= -5) {
    // 0.00012 is "1.2e-04": three zeros after the point, then "12".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // Outside those ranges the exponent is kept, without padding: 1e16 gives "1e+16" and 1.5e-7
    // gives "1.5e-7".
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    append_integer(out, std::abs(exponent));
  }
  return out;
}

// Unescaped bytes are copied in runs rather than one by one. Bytes from 0x80 up pass through as
// they are, so the output is valid UTF-8 only if `s` is.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    // Plain text, most of a string, eight bytes at a time.
    if (s.size() - i >= sizeof(std::uint64_t) && !words::any_to_escape(words::load(s, i))) {
      i += sizeof(std::uint64_t);
      continue;
    }
    // Reached for the last few bytes, or when the next eight hold something to escape; the loop
    // then moves one byte and tries a full word again.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // For the bytes a"b, this copies `a`, the switch adds the escaped quote, and `run` moves to 2
    // so that `b` is copied at the end.
    out.append(s.substr(run, i - run));
    run = ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

std::string to_string(const Value& v) {
  std::string out;
  write_value(out, v, std::nullopt);
  return out;
}

std::string to_pretty_string(const Value& v) {
  std::string out;
  write_value(out, v, 0);
  return out;
}

// A value after its key stays on the key's line, and a value outside any container needs no
// separator. Anything else starts a new line, with a comma before it unless it is the first in its
// container.
void PrettyWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) {
    return;
  }
  Level& level = levels_.back();
  if (level.has_members) {
    out_ += ',';
  }
  level.has_members = true;
  append_line_break(out_, levels_.size());
}

PrettyWriter& PrettyWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  // The level is pushed after before_value has run, so the bracket itself is placed and counted as
  // an item of the enclosing container.
  levels_.push_back({});
  return *this;
}

PrettyWriter& PrettyWriter::close(char bracket) {
  // This must be read before the pop. The line break comes after it, so the closing bracket lines
  // up with the line that opened the container.
  bool has_members = !levels_.empty() && levels_.back().has_members;
  if (!levels_.empty()) {
    levels_.pop_back();
  }
  if (has_members) {
    append_line_break(out_, levels_.size());
  }
  out_ += bracket;
  return *this;
}

PrettyWriter& PrettyWriter::begin_object() {
  return open('{');
}
PrettyWriter& PrettyWriter::end_object() {
  return close('}');
}
PrettyWriter& PrettyWriter::begin_array() {
  return open('[');
}
PrettyWriter& PrettyWriter::end_array() {
  return close(']');
}

// The key takes the comma and line break for the whole member; the flag then stops its value from
// adding another pair.
PrettyWriter& PrettyWriter::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

PrettyWriter& PrettyWriter::value(const Value& v) {
  before_value();
  // Passing the number of open levels makes the nested lines of `v` continue the current
  // indentation.
  write_value(out_, v, levels_.size());
  return *this;
}

PrettyWriter& PrettyWriter::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
  return *this;
}

PrettyWriter& PrettyWriter::f64(double d) {
  before_value();
  out_ += format_f64(d);
  return *this;
}

PrettyWriter& PrettyWriter::u64(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

PrettyWriter& PrettyWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

PrettyWriter& PrettyWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

// Call this inside an open object, for example with the unknown members that read_record gathered.
// Keys listed in `except` are left out, so that fields written separately don't appear twice.
PrettyWriter& PrettyWriter::members(const Object& kept, std::span<const std::string_view> except) {
  for (const Member& m : kept) {
    if (std::find(except.begin(), except.end(), m.key) == except.end()) {
      key(m.key);
      value(m.value);
    }
  }
  return *this;
}

PrettyWriter& PrettyWriter::reserve(std::size_t bytes) {
  out_.reserve(bytes);
  return *this;
}

// The text is placed like any other value but is neither escaped nor indented again, so it must
// already be one complete JSON value.
PrettyWriter& PrettyWriter::raw(std::string_view text) {
  before_value();
  out_.append(text);
  return *this;
}

std::string PrettyWriter::take() {
  std::string out = std::move(out_);
  // A moved-from string has unspecified content, so it is cleared along with the levels and the
  // flag, and the writer can start a new document.
  out_.clear();
  levels_.clear();
  after_key_ = false;
  return out;
}

}  // namespace corvalen::json
