#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <system_error>
#include <utility>

#include "corvalen/json.hpp"
#include "corvalen/text.hpp"
#include "words.hpp"

namespace corvalen::json {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a number literal's magnitude is at least 1, judged from its digits and exponent alone
// (the exponent saturates far beyond any double's range).
bool at_least_one(std::string_view literal) {
  std::size_t e = std::min(literal.find_first_of("eE"), literal.size());
  std::string_view mantissa = literal.substr(0, e);
  if (mantissa.front() == '-') {
    mantissa.remove_prefix(1);
  }
  std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) {
    return false;
  }
  // The decimal exponent of the first significant digit, before the written exponent.
  std::int64_t magnitude = first < point ? static_cast<std::int64_t>(point - first) - 1
                                         : -static_cast<std::int64_t>(first - point);
  std::int64_t exponent = 0;
  std::string_view digits = e < literal.size() ? literal.substr(e + 1) : std::string_view();
  bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    digits.remove_prefix(1);
  }
  for (char c : digits) {
    exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000'000);
  }
  return magnitude + (negative ? -exponent : exponent) >= 0;
}

}  // namespace

// One pass over the text; `pos_` is where the reader stands, which is also where every refusal
// points.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<Value, std::string> read_document() {
    skip_space();
    auto value = read_value(0);
    if (!value) {
      return value;
    }
    skip_space();
    if (!at_end()) {
      return fail("trailing characters");
    }
    return value;
  }

 private:
  using Result = std::expected<Value, std::string>;

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (!at_end() && is_space(peek())) {
      ++pos_;
    }
  }

  std::unexpected<std::string> fail(std::string_view message) const {
    return fail_at(message, pos_);
  }

  std::unexpected<std::string> fail_at(std::string_view message, std::size_t at) const {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      auto c = static_cast<unsigned char>(text_[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    return std::unexpected(std::string(message) + " at line " + std::to_string(line) + " column " +
                           std::to_string(column));
  }

  Result read_value(std::size_t depth) {
    if (at_end()) {
      return fail("EOF while parsing a value");
    }
    switch (peek()) {
      case 'n':
        return read_word("null", Value());
      case 't':
        return read_word("true", Value(true));
      case 'f':
        return read_word("false", Value(false));
      case '"': {
        std::string s;
        if (auto r = read_string(s); !r) {
          return std::unexpected(std::move(r.error()));
        }
        return Value(std::move(s));
      }
      case '[':
        return read_array(depth + 1);
      case '{':
        return read_object(depth + 1);
      default:
        if (peek() == '-' || is_digit(peek())) {
          return read_number();
        }
        return fail("expected value");
    }
  }

  Result read_word(std::string_view word, Value value) {
    std::size_t start = pos_;
    for (char c : word) {
      if (at_end()) {
        return fail("EOF while parsing a value");
      }
      if (peek() != c) {
        return fail_at("expected value", start);
      }
      ++pos_;
    }
    return value;
  }

  Result read_number() {
    std::size_t start = pos_;
    bool negative = peek() == '-';
    if (negative) {
      ++pos_;
    }
    if (auto r = read_digits(); !r) {
      return std::unexpected(std::move(r.error()));
    }
    // A leading zero stands alone: "01" is not a number.
    if (text_[negative ? start + 1 : start] == '0' && pos_ - start > (negative ? 2u : 1u)) {
      return fail_at("invalid number", (negative ? start + 2 : start + 1));
    }
    bool integer = true;
    if (!at_end() && peek() == '.') {
      integer = false;
      ++pos_;
      if (auto r = read_digits(); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        ++pos_;
      }
      if (auto r = read_digits(); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    std::string_view literal = text_.substr(start, pos_ - start);
    const char* first = literal.data();
    const char* last = literal.data() + literal.size();
    if (integer) {
      if (negative) {
        std::int64_t n = 0;
        if (auto [p, ec] = std::from_chars(first, last, n); ec == std::errc() && p == last) {
          return Value(n);
        }
      } else {
        std::uint64_t n = 0;
        if (auto [p, ec] = std::from_chars(first, last, n); ec == std::errc() && p == last) {
          return Value(n);
        }
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // Too small to be told from zero reads as zero; too large to be a double is refused.
      if (at_least_one(literal)) {
        return fail_at("number out of range", start);
      }
      return Value(negative ? -0.0 : 0.0);
    }
    if (ec != std::errc() || p != last) {
      return fail_at("invalid number", start);
    }
    return Value(d);
  }

  // One or more decimal digits.
  std::expected<void, std::string> read_digits() {
    if (at_end()) {
      return fail("EOF while parsing a value");
    }
    if (!is_digit(peek())) {
      return fail("invalid number");
    }
    while (!at_end() && is_digit(peek())) {
      ++pos_;
    }
    return {};
  }

  // Reads the four hex digits after "\u".
  std::expected<std::uint32_t, std::string> read_hex4() {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) {
        return fail("EOF while parsing a string");
      }
      int h = text::hex_digit(peek());
      if (h < 0) {
        return fail("invalid escape");
      }
      n = n * 16 + static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return n;
  }

  // Reads a string starting at its opening quote into `out`.
  std::expected<void, std::string> read_string(std::string& out) {
    ++pos_;
    for (;;) {
      std::size_t run = pos_;
      // Plain text, most of a string, eight bytes at a time: no quote, backslash, control
      // character or byte of a multi-byte character.
      while (text_.size() - pos_ >= sizeof(std::uint64_t)) {
        const std::uint64_t word = words::load(text_, pos_);
        if ((word & words::high_bits) != 0 || words::any_to_escape(word)) {
          break;
        }
        pos_ += sizeof word;
      }
      while (!at_end()) {
        auto c = static_cast<unsigned char>(peek());
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
          break;
        }
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (at_end()) {
        return fail("EOF while parsing a string");
      }
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        const text::Utf8Step step = text::decode_utf8(text_, pos_);
        if (!step.code_point) {
          return fail("invalid UTF-8 in string");
        }
        out.append(text_.substr(pos_, step.length));
        pos_ += step.length;
        continue;
      }
      if (auto r = read_escape(out); !r) {
        return r;
      }
    }
  }

  // Reads one escape starting at its backslash.
  std::expected<void, std::string> read_escape(std::string& out) {
    std::size_t start = pos_;
    ++pos_;
    if (at_end()) {
      return fail("EOF while parsing a string");
    }
    // The one-letter escapes and the characters they stand for, in the same order.
    constexpr std::string_view letters = "\"\\/bfnrt";
    constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
    const char e = peek();
    ++pos_;
    if (const std::size_t at = letters.find(e); at != std::string_view::npos) {
      out += meanings[at];
      return {};
    }
    if (e != 'u') {
      return fail_at("invalid escape", pos_ - 1);
    }
    auto first = read_hex4();
    if (!first) {
      return std::unexpected(std::move(first.error()));
    }
    std::uint32_t cp = *first;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail_at("invalid unicode code point", start);
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The low half must follow as "\u" and four digits.
      const std::size_t second_start = pos_;
      for (char c : {'\\', 'u'}) {
        if (at_end()) {
          return fail("EOF while parsing a string");
        }
        if (peek() != c) {
          return fail("unexpected end of hex escape");
        }
        ++pos_;
      }
      auto second = read_hex4();
      if (!second) {
        return std::unexpected(std::move(second.error()));
      }
      if (*second < 0xDC00 || *second > 0xDFFF) {
        return fail_at("lone leading surrogate in hex escape", second_start);
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
  }

  // The punctuation of a list or an object.
  struct Brackets {
    char close;
    std::string_view eof;        // the refusal at the end of the text
    std::string_view separator;  // the refusal of anything but a comma or `close` after an item
  };
  static constexpr Brackets list_brackets{']', "EOF while parsing a list", "expected `,` or `]`"};
  static constexpr Brackets object_brackets{'}', "EOF while parsing an object",
                                            "expected `,` or `}`"};

  // After the opening bracket or an item, past white space: whether `close` follows (and is
  // passed).
  std::expected<bool, std::string> closes(const Brackets& b) {
    skip_space();
    if (at_end()) {
      return fail(b.eof);
    }
    if (peek() == b.close) {
      ++pos_;
      return true;
    }
    return false;
  }

  // After an item: whether `close` ends the list or object; otherwise the comma and the white
  // space before the next item are passed.
  std::expected<bool, std::string> after_item(const Brackets& b) {
    if (auto closed = closes(b); !closed || *closed) {
      return closed;
    }
    if (peek() != ',') {
      return fail(b.separator);
    }
    ++pos_;
    skip_space();
    if (at_end()) {
      return fail(b.eof);
    }
    if (peek() == b.close) {
      return fail("trailing comma");
    }
    return false;
  }

  Result read_array(std::size_t depth) {
    if (depth > max_depth) {
      return fail("recursion limit exceeded");
    }
    ++pos_;
    const std::size_t first = items_.size();
    for (auto closed = closes(list_brackets);; closed = after_item(list_brackets)) {
      if (!closed) {
        return std::unexpected(std::move(closed.error()));
      }
      if (*closed) {
        return Value(take_items(items_, first));
      }
      auto item = read_value(depth);
      if (!item) {
        return item;
      }
      items_.push_back(std::move(*item));
    }
  }

  Result read_object(std::size_t depth) {
    if (depth > max_depth) {
      return fail("recursion limit exceeded");
    }
    ++pos_;
    const std::size_t first = members_.size();
    for (auto closed = closes(object_brackets);; closed = after_item(object_brackets)) {
      if (!closed) {
        return std::unexpected(std::move(closed.error()));
      }
      if (*closed) {
        return Value(make_object(take_items(members_, first)));
      }
      if (peek() != '"') {
        return fail("key must be a string");
      }
      std::string key;
      if (auto r = read_string(key); !r) {
        return std::unexpected(std::move(r.error()));
      }
      skip_space();
      if (at_end()) {
        return fail(object_brackets.eof);
      }
      if (peek() != ':') {
        return fail("expected `:`");
      }
      ++pos_;
      skip_space();
      auto value = read_value(depth);
      if (!value) {
        return value;
      }
      members_.push_back(Member{std::move(key), std::move(*value)});
    }
  }

  // The items gathered from `first` on, moved out into a list of their own size.
  template <typename T>
  static std::vector<T> take_items(std::vector<T>& gathered, std::size_t first) {
    const auto from = gathered.begin() + static_cast<std::ptrdiff_t>(first);
    std::vector<T> items(std::make_move_iterator(from), std::make_move_iterator(gathered.end()));
    gathered.erase(from, gathered.end());
    return items;
  }

  // Sorts the members by key; of a repeated key the later value stays and the key is recorded
  // once, at the place of its first repeat.
  static Object make_object(std::vector<Member> members) {
    Object object;
    bool sorted = true;
    for (std::size_t i = 1; i < members.size() && sorted; ++i) {
      sorted = members[i - 1].key < members[i].key;
    }
    if (sorted) {
      object.members_ = std::move(members);
      return object;
    }
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
    // Each repeated key with the text position of its first repeat.
    std::vector<std::pair<std::size_t, std::string>> repeats;
    object.members_.reserve(members.size());
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i + 1;
      while (j < order.size() && members[order[j]].key == members[order[i]].key) {
        ++j;
      }
      if (j - i > 1) {
        repeats.emplace_back(order[i + 1], members[order[i]].key);
      }
      object.members_.push_back(std::move(members[order[j - 1]]));
      i = j;
    }
    std::sort(repeats.begin(), repeats.end());
    for (auto& [position, key] : repeats) {
      object.duplicates_.push_back(std::move(key));
    }
    return object;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // The items and members of the lists and objects being read, innermost last; each list or
  // object takes its own when it closes, so that none grows item by item.
  Array items_;
  std::vector<Member> members_;
};

std::expected<Value, std::string> parse(std::string_view text) {
  return Reader(text).read_document();
}

}  // namespace corvalen::json
