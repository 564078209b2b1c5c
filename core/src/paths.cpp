/*
 * Holds the text rules for paths inside a project folder, and sorts files into media kinds by
 * extension. It works on strings alone and does not touch the file system. `normalize` brings a
 * whole path into one form, with "/" between parts and an empty string for the project folder;
 * `join`, `parent` and `file_name` look for "/" only and so expect that form. Refusals come back
 * as a PathError, which words its own message.
 */
#include "corvalen/paths.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvalen/text.hpp"
#include "overloaded.hpp"

namespace corvalen {

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_drive(std::string_view part) {
  return part.size() == 2 && is_ascii_letter(part[0]) && part[1] == ':';
}

}  // namespace

// The visitor has one lambda per alternative and no catch-all, so a new kind of error does not
// compile until it has a message here.
std::string PathError::message() const {
  return std::visit(
      Overloaded{
          [](const Leaves& k) { return fmt::format("\"{}\" leaves the project folder", k.text); },
          [](const Absolute& k) {
            return fmt::format(
                "\"{}\" is an absolute path; use a path relative to the project folder", k.text);
          },
          [](const EmptyName&) { return std::string("a name cannot be empty"); },
          [](const UnusableName& k) {
            return fmt::format(
                "\"{}\" is not a usable name: it cannot contain / or \\, or be . or ..", k.name);
          },
      },
      kind_);
}

namespace {

struct KindName {
  MediaKind::Value kind;
  std::string_view name;
};

constexpr std::array<KindName, 5> kKindNames{{
    {MediaKind::Image, "image"},
    {MediaKind::Video, "video"},
    {MediaKind::Audio, "audio"},
    {MediaKind::Text, "text"},
    {MediaKind::Other, "other"},
}};

struct ExtensionKind {
  std::string_view extension;
  MediaKind::Value kind;
};

// Extensions are lower-case and without the dot, as `paths::extension` returns them. The array
// size must equal the number of rows: a spare entry would have an empty extension and match names
// that have none.
constexpr std::array<ExtensionKind, 36> kExtensions{{
    {"png", MediaKind::Image},  {"jpg", MediaKind::Image},     {"jpeg", MediaKind::Image},
    {"gif", MediaKind::Image},  {"bmp", MediaKind::Image},     {"svg", MediaKind::Image},
    {"webp", MediaKind::Image}, {"avif", MediaKind::Image},    {"heic", MediaKind::Image},
    {"mp4", MediaKind::Video},  {"mov", MediaKind::Video},     {"m4v", MediaKind::Video},
    {"mkv", MediaKind::Video},  {"webm", MediaKind::Video},    {"mp3", MediaKind::Audio},
    {"wav", MediaKind::Audio},  {"m4a", MediaKind::Audio},     {"aac", MediaKind::Audio},
    {"ogg", MediaKind::Audio},  {"flac", MediaKind::Audio},    {"opus", MediaKind::Audio},
    {"md", MediaKind::Text},    {"markdown", MediaKind::Text}, {"txt", MediaKind::Text},
    {"csv", MediaKind::Text},   {"srt", MediaKind::Text},      {"vtt", MediaKind::Text},
    {"js", MediaKind::Text},    {"ts", MediaKind::Text},       {"css", MediaKind::Text},
    {"json", MediaKind::Text},  {"yml", MediaKind::Text},      {"yaml", MediaKind::Text},
    {"xml", MediaKind::Text},   {"html", MediaKind::Text},     {"toml", MediaKind::Text},
}};

}  // namespace

// "Clip.MP4" is looked up as "mp4" and is a video; a name without an extension is looked up as an
// empty string and falls through to Other.
MediaKind MediaKind::of(std::string_view name) {
  const std::string ext = paths::extension(name);
  for (const auto& entry : kExtensions) {
    if (entry.extension == ext) {
      return entry.kind;
    }
  }
  return Other;
}

std::string_view MediaKind::name() const {
  for (const auto& entry : kKindNames) {
    if (entry.kind == value_) {
      return entry.name;
    }
  }
  return "other";
}

std::optional<MediaKind> MediaKind::from_name(std::string_view word) {
  for (const auto& entry : kKindNames) {
    if (entry.name == word) {
      return MediaKind(entry.kind);
    }
  }
  return std::nullopt;
}

namespace paths {

// Splits at either slash, drops empty and "." parts and joins the rest: "a//b\.\c" becomes
// "a/b/c". A ".." is refused even where the path would stay inside, as in "a/../b".
std::expected<std::string, PathError> normalize(std::string_view text) {
  // A leading separator makes the path absolute, unless the text is nothing but separators: "/"
  // passes on to the loop and gives the empty path, the project folder.
  if (!text.empty() && is_separator(text.front())) {
    for (char c : text) {
      if (!is_separator(c)) {
        return std::unexpected(PathError::Absolute{std::string(text)});
      }
    }
  }
  std::string result;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) {
      ++end;
    }
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == ".." || part.find('\0') != std::string_view::npos || is_drive(part)) {
      return std::unexpected(PathError::Leaves{std::string(text)});
    }
    if (!result.empty()) {
      result += '/';
    }
    result += part;
  }
  return result;
}

// White space around the name is ignored for the empty and dot checks, so " .. " is refused, but
// the name is not changed: a caller that wants it trimmed must do that itself.
std::expected<void, PathError> validate_name(std::string_view name) {
  const std::string trimmed = text::trim_white_space(name);
  if (trimmed.empty()) {
    return std::unexpected(PathError::EmptyName{});
  }
  // The length is spelled out because the set includes NUL, which would otherwise end the literal
  // after two characters.
  if (trimmed == "." || trimmed == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::unexpected(PathError::UnusableName{std::string(name)});
  }
  return {};
}

// Tests one part exactly as it stands. Unlike `validate_name` it refuses a drive such as "C:" and
// text that is not UTF-8, but it does not trim, so a single space passes.
bool is_part(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !is_drive(name) &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         text::is_utf8(name);
}

// An empty folder means the project folder, and adding a slash there would make the result
// absolute. Neither argument is checked.
std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) {
    return std::string(name);
  }
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  out += '/';
  out += name;
  return out;
}

// A path of one part has the project folder as its parent, given as an empty string.
std::string parent(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) {
    return {};
  }
  return std::string(path.substr(0, slash));
}

std::string file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return std::string(path);
  }
  return std::string(path.substr(slash + 1));
}

// A dot in first place marks a hidden file, so ".png" has no extension. Pass a name and not a
// path: "a.b/c" would give "b/c".
std::string extension(std::string_view text) {
  const auto dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {};
  }
  return text::ascii_lower(text.substr(dot + 1));
}

// The text before the first colon counts only if it is made of scheme characters: "Mailto:x" gives
// "mailto", while "notes/a:b" gives nothing because of the slash.
std::optional<std::string> link_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return std::nullopt;
  }
  const std::string_view scheme = text.substr(0, colon);
  for (char c : scheme) {
    const bool digit = c >= '0' && c <= '9';
    if (!is_ascii_letter(c) && !digit && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return text::ascii_lower(scheme);
}

}  // namespace paths

}  // namespace corvalen
