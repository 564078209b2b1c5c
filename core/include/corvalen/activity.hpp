#pragma once

// The activity marks the project list keeps per project root in activity.json: the content
// fingerprint last seen and when the project last changed. Reading and writing the file in the
// configuration folder is the project list's job; this module gives the records and their JSON
// forms.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "corvalen/json.hpp"

namespace corvalen {

struct Mark {
  // The project's content hash as text (the project list writes 16 lower-case hex digits).
  std::string fingerprint;
  // Milliseconds since 1970: the time of the last change seen in the project.
  std::uint64_t at = 0;

  friend bool operator==(const Mark&, const Mark&) = default;
};

struct Activity {
  // Project root (the folder's path as text) to its mark, in byte order of the roots.
  std::map<std::string, Mark, std::less<>> projects;

  // Reads activity.json's text. A missing "projects" is no marks; other top-level keys and
  // other keys of a mark are ignored. A mark needs "fingerprint" and "at", each once; it may
  // also be written as [fingerprint, at], and the whole record as [projects]. Any fault fails
  // the whole reading with the JSON reader's message.
  static json::Read<Activity> parse(std::string_view text);
  static json::Read<Activity> read(const json::Value& value);

  // Pretty text with two spaces, "projects" then each mark with "fingerprint" then "at", no
  // final newline.
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const Activity&, const Activity&) = default;
};

}  // namespace corvalen
