#pragma once

// Project paths: texts relative to the project folder, parts joined by "/", the empty text being
// the folder itself. `paths::normalize` is the only gate from outside text to a project path.
// Everything here is pure text work; link safety on disk belongs to the disk store.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvalen {

// The refusal of a path or a name, holding the caller's text unchanged.
class PathError {
 public:
  // The path climbs out of the project folder (a ".." part, a NUL character or a drive part).
  struct Leaves {
    std::string text;
    friend bool operator==(const Leaves&, const Leaves&) = default;
  };
  // The path starts at the file-system root.
  struct Absolute {
    std::string text;
    friend bool operator==(const Absolute&, const Absolute&) = default;
  };
  struct EmptyName {
    friend bool operator==(const EmptyName&, const EmptyName&) = default;
  };
  // The name, untrimmed, holds a separator or NUL, or is "." or "..".
  struct UnusableName {
    std::string name;
    friend bool operator==(const UnusableName&, const UnusableName&) = default;
  };
  using Kind = std::variant<Leaves, Absolute, EmptyName, UnusableName>;

  PathError(Leaves k) : kind_(std::move(k)) {}
  PathError(Absolute k) : kind_(std::move(k)) {}
  PathError(EmptyName k) : kind_(k) {}
  PathError(UnusableName k) : kind_(std::move(k)) {}

  [[nodiscard]] const Kind& kind() const { return kind_; }
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }

  // The text shown to the user and to agents.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const PathError&, const PathError&) = default;

 private:
  Kind kind_;
};

// What a file holds, judged by its extension. Written in JSON as the lower-case word.
class MediaKind {
 public:
  enum Value : std::uint8_t { Image, Video, Audio, Text, Other };

  constexpr MediaKind(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // The kind of a name or path by its (lower-cased) extension.
  static MediaKind of(std::string_view name);

  // "image", "video", "audio", "text" or "other".
  [[nodiscard]] std::string_view name() const;
  // The kind whose `name()` is `word`, if any.
  static std::optional<MediaKind> from_name(std::string_view word);

 private:
  Value value_;
};

namespace paths {

// The canonical project path of `text`, or why it is refused. Both "/" and "\" separate parts;
// "." and empty parts vanish; ".." is refused, never applied.
std::expected<std::string, PathError> normalize(std::string_view text);

// Checks one proposed file or folder name; the name itself is not changed.
std::expected<void, PathError> validate_name(std::string_view name);

// Whether a name found in a folder can be a part of a project path, which `normalize` keeps as
// it is: valid UTF-8, not empty, "." or "..", no "/", "\" or NUL, and no drive such as "C:".
bool is_part(std::string_view name);

// `folder` + "/" + `name`, or `name` alone inside the project folder. Nothing is validated.
std::string join(std::string_view folder, std::string_view name);

// The text before the last "/"; the project folder when there is none or it is the first
// character.
std::string parent(std::string_view path);

// The text after the last "/"; the whole text when there is none.
std::string file_name(std::string_view path);

// The ASCII-lower-cased text after the last dot, unless that dot is the first character.
std::string extension(std::string_view text);

// The ASCII-lower-cased scheme of a link ("mailto" of "MAILTO:x"), if it begins with one.
std::optional<std::string> link_scheme(std::string_view text);

}  // namespace paths

}  // namespace corvalen
