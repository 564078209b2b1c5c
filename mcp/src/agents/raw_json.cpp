/*
 * Reads a JSON object into members that keep their values as raw text, and renders such an object
 * again. json_top has the json module parse the whole text before scan_object cuts it into
 * members; raw_object hands a member's text straight to scan_object. The scan relies on that
 * earlier parse, because it follows only strings, brackets and separators. Copying values out as
 * text leaves their number spelling, escapes and inner spacing as they were, which a trip through
 * parsed values might not.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "corvalen/agents.hpp"
#include "corvalen/json.hpp"

namespace corvalen::agents {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) {
    ++at;
  }
  return at;
}

// The end of the string that starts at `at` (one past its closing quote), or npos. A quote ends
// it unless an odd run of backslashes stands before it.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (++at;;) {
    const auto* quote =
        static_cast<const char*>(std::memchr(text.data() + at, '"', text.size() - at));
    if (quote == nullptr) {
      return std::string_view::npos;
    }
    const auto end = static_cast<std::size_t>(quote - text.data());
    std::size_t backslashes = 0;
    // The count stops at the string's content, so the opening quote's surroundings don't matter.
    // In "a\"b" one backslash precedes the middle quote, so the search goes on; in "a\\" two
    // precede the last quote, so they escape each other and the string ends.
    while (end - backslashes > at && text[end - backslashes - 1] == '\\') {
      ++backslashes;
    }
    if (backslashes % 2 == 0) {
      return end + 1;
    }
    at = end + 1;
  }
}

// The characters a bracketed value's end depends on: quotes and brackets.
constexpr std::array<bool, 256> structural = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'"', '{', '}', '[', ']'}) {
    table[c] = true;
  }
  return table;
}();

// The end of the value that starts at `at`, scanning strings and brackets only: the text is JSON
// the reader has accepted already, so nothing else needs checking.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) {
    return std::string_view::npos;
  }
  if (text[at] == '"') {
    return string_end(text, at);
  }
  if (text[at] == '{' || text[at] == '[') {
    // The first character is an opening bracket, so depth is 1 before any closing one is met. Both
    // bracket kinds share the counter, since accepted JSON already pairs them correctly.
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        // Jumping over whole strings keeps their brackets out of the count: in {"a":"}"} only the
        // last brace closes the object.
        at = string_end(text, at);
        if (at == std::string_view::npos) {
          return at;
        }
      } else if (c == '{' || c == '[') {
        ++depth;
        ++at;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          return at + 1;
        }
        ++at;
      } else {
        ++at;
      }
      while (at < text.size() && !structural[static_cast<unsigned char>(text[at])]) {
        ++at;
      }
    }
    return std::string_view::npos;
  }
  // A number, true, false or null runs up to white space or a separator, so for 12 , the end falls
  // right after the 2.
  while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' &&
         text[at] != ']') {
    ++at;
  }
  return at;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t start = skip_space(text, 0);
  std::size_t end = text.size();
  while (end > start && is_space(text[end - 1])) {
    --end;
  }
  return text.substr(start, end - start);
}

// Members of the object that `text` (accepted JSON) is; none when it is not an object.
std::optional<RawObject> scan_object(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || text.front() != '{') {
    return std::nullopt;
  }
  RawObject object;
  std::size_t at = skip_space(text, 1);
  if (at < text.size() && text[at] == '}') {
    return at + 1 == text.size() ? std::optional(object) : std::nullopt;
  }
  while (at < text.size()) {
    const std::size_t key_end = string_end(text, at);
    if (text[at] != '"' || key_end == std::string_view::npos) {
      return std::nullopt;
    }
    auto key = json::parse(text.substr(at, key_end - at));
    if (!key || key->if_string() == nullptr) {
      return std::nullopt;
    }
    at = skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') {
      return std::nullopt;
    }
    at = skip_space(text, at + 1);
    const std::size_t end = value_end(text, at);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    object.set(*key->if_string(), std::string(text.substr(at, end - at)));
    at = skip_space(text, end);
    if (at < text.size() && text[at] == ',') {
      at = skip_space(text, at + 1);
      continue;
    }
    // The closing brace must be the last character, which works as a test only because the text
    // was trimmed first.
    if (at < text.size() && text[at] == '}' && at + 1 == text.size()) {
      return object;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const std::string* RawObject::find(std::string_view name) const {
  for (const auto& [key, raw] : members) {
    if (key == name) {
      return &raw;
    }
  }
  return nullptr;
}

// Replaces in place or appends, so order is kept and names stay unique. Scanning
// {"a":1,"b":2,"a":3} therefore gives a with 3, still ahead of b.
void RawObject::set(std::string_view name, std::string raw) {
  for (auto& [key, value] : members) {
    if (key == name) {
      value = std::move(raw);
      return;
    }
  }
  members.emplace_back(std::string(name), std::move(raw));
}

std::expected<RawObject, std::string> json_top(const std::optional<std::string>& text) {
  if (!text || trimmed(*text).empty()) {
    return RawObject{};
  }
  auto parsed = json::parse(*text);
  if (!parsed) {
    return std::unexpected("it isn't a JSON object (" + parsed.error() + ")");
  }
  // Valid JSON of another type, such as an array, gets its own message here. The parsed value
  // serves only for this verdict; the members come from the text.
  if (parsed->if_object() == nullptr) {
    return std::unexpected("it isn't a JSON object (" + json::invalid_type(*parsed, "a map") + ")");
  }
  auto object = scan_object(*text);
  if (!object) {
    return std::unexpected(std::string("it isn't a JSON object"));
  }
  return std::move(*object);
}

MaybeObject raw_object(const std::string* raw) {
  if (raw == nullptr || trimmed(*raw) == "null") {
    return std::monostate{};
  }
  if (auto object = scan_object(*raw)) {
    return std::move(*object);
  }
  return NotAnObject{};
}

// Members are indented by 2 * (depth + 1) spaces and the closing brace by 2 * depth: 4 and 2 at
// depth 1. The first line gets no indent, because it follows whatever the caller has written. Raw
// values are copied unchanged, so one that spans lines keeps its own indentation.
std::string render(const RawObject& object, std::size_t depth) {
  if (object.members.empty()) {
    return "{}";
  }
  const std::string inner(2 * (depth + 1), ' ');
  std::string out = "{\n";
  bool first = true;
  for (const auto& [name, raw] : object.members) {
    if (!std::exchange(first, false)) {
      out += ",\n";
    }
    out += inner;
    json::append_quoted(out, name);
    out += ": ";
    out += raw;
  }
  out += '\n';
  out.append(2 * depth, ' ');
  out += '}';
  return out;
}

}  // namespace corvalen::agents
