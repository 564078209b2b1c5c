#pragma once

// The project's manifest, corvalen/project.json: title, group, the order of the pages, and the
// pinned and done marks. Pure JSON work; reading the file and writing it back is the project's.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/json.hpp"

namespace corvalen::page {

// The project path of the manifest file.
constexpr std::string_view manifest_path() {
  return "corvalen/project.json";
}

struct Manifest {
  std::optional<std::string> title{};
  std::optional<std::string> group{};
  // File or folder names directly inside the metadata folder, in listing order.
  std::vector<std::string> pages{};
  bool pinned = false;
  bool done = false;
  // Members this program does not use, written back after its own.
  json::Object kept{};

  // Reads the file's bytes (invalid UTF-8 replaced). Refused, with the reader's message: text
  // that is not one JSON object, a known key given twice, a title or group that is neither a
  // string nor null, pages that are not an array of strings. Pinned and done are set only by
  // the literal true.
  static std::expected<Manifest, std::string> read(std::string_view bytes);

  // The file text: pretty JSON, only the keys that are set, the kept keys after them in key
  // order, one final newline. A manifest with nothing set is "{}\n".
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace corvalen::page
