#pragma once

// The asset scheme, asset://localhost/<percent-encoded absolute path>[?v=N], through which the
// window loads the open project's files: which file a URL names, whether it may be served, and
// which bytes a Range header asks for. The window's shell only moves the bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/fd.hpp"

namespace corvalen::asset {

inline constexpr std::string_view url_prefix = "asset://localhost/";

// Sent with every answer, so that a page or an SVG opened straight from the scheme runs nothing.
inline constexpr std::string_view content_security_policy =
    "default-src 'none'; style-src 'unsafe-inline'; sandbox";

// The absolute path that `url` names, or nothing for any other URL: the query ("?v=N" makes a
// changed file reload) and a fragment are dropped, escapes must be whole and decode to UTF-8
// without NUL.
std::optional<std::filesystem::path> path_of(std::string_view url);

// The URL of an absolute path: every byte other than unreserved ones escaped.
std::string url_of(std::string_view path);

enum class Refusal { forbidden, not_found };

// HTTP status of a refusal: 403 or 404.
int status(Refusal refusal);

struct Opened {
  Fd fd;
  std::uint64_t size = 0;
  std::string_view mime_type;
};

// Opens `path` for serving when it lies inside `root` (canonical) under the disk store's link
// rules: no link on the way, a final link only to a regular file inside the project. Only regular
// files are served; the check is made on the opened descriptor, so nothing blocks on a FIFO and
// a part swapped for a link meanwhile is caught.
std::expected<Opened, Refusal> open(const std::filesystem::path& root,
                                    const std::filesystem::path& path);

// The MIME type of a project file, by its media kind and extension.
std::string_view mime_type(std::string_view name);

// The bytes a Range header asks for, from `first` to `last` inclusive.
struct Span {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

enum class RangeAnswer { whole, partial, unsatisfiable };

struct Range {
  RangeAnswer answer = RangeAnswer::whole;
  Span span{};
  friend bool operator==(const Range&, const Range&) = default;
};

// Reads a Range header against a file of `size` bytes. Forms other than one "bytes=" range, and
// headers that cannot be read, are ignored (the whole file is served), as HTTP allows.
Range parse_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace corvalen::asset
