#pragma once

// The front end's files carried inside the program, each compressed with Brotli by the build, and
// how the window's own scheme finds and serves them.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvalen::front_end {

struct File {
  std::string_view path;                  // with a leading "/"
  std::span<const unsigned char> brotli;  // the content, compressed
  std::size_t size = 0;                   // the content's length once decompressed
};

// The table built into the program from ui/dist, sorted by path. Defined by the generated source,
// which only the executable links.
std::span<const File> embedded();

// The file that answers a request for `path` (the URL's path, still percent-encoded): decoded,
// the leading and a trailing "/" dropped, "index.html" for the empty path; then tried as it is,
// with ".html", with "/index.html", and finally "index.html" itself. Null only when the table
// has no index.html either.
const File* find(std::span<const File> files, std::string_view path);

// The file's content.
std::expected<std::string, std::string> content(const File& file);

// The MIME type the window is told, by extension; the asset scheme uses it for media.
std::string_view mime_type(std::string_view path);

// The page's content security policy, sent with every file. `media_origin`, when not empty, is
// where the page's media elements read the project's videos and sounds.
std::string content_security_policy(std::string_view media_origin);

}  // namespace corvalen::front_end
