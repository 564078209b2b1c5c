/*
 * Looks up the front end's files for a request path and supplies what goes out with them. find
 * turns the path into candidate names and searches a sorted list of files, content unpacks the
 * Brotli bytes of a file, and mime_type and content_security_policy give the header values.
 * Nothing is kept between calls.
 */
#include "corvalen/front_end.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "corvalen/paths.hpp"
#include "corvalen/text.hpp"

namespace corvalen::front_end {

namespace {

// A binary search, so the files must be sorted by path without its first character, in byte order.
// No path may be empty, as substr(1) would throw.
const File* exactly(std::span<const File> files, std::string_view path) {
  const auto it = std::lower_bound(
      files.begin(), files.end(), path,
      [](const File& file, std::string_view p) { return file.path.substr(1) < p; });
  // lower_bound stops at the first path not less than the one sought, which may be a different
  // one.
  if (it == files.end() || it->path.substr(1) != path) {
    return nullptr;
  }
  return &*it;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 34> mime_types = {{
    {"html", "text/html"},        {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"css", "text/css"},          {"json", "application/json"}, {"map", "application/json"},
    {"wasm", "application/wasm"}, {"txt", "text/plain"},        {"svg", "image/svg+xml"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"bmp", "image/bmp"},         {"webp", "image/webp"},
    {"avif", "image/avif"},       {"heic", "image/heic"},       {"ico", "image/x-icon"},
    {"mp4", "video/mp4"},         {"m4v", "video/mp4"},         {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},  {"webm", "video/webm"},       {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},         {"m4a", "audio/mp4"},         {"aac", "audio/aac"},
    {"ogg", "audio/ogg"},         {"flac", "audio/flac"},       {"opus", "audio/opus"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
    {"otf", "font/otf"},
}};

}  // namespace

const File* find(std::span<const File> files, std::string_view path) {
  // A path that does not decode is looked up as it stands.
  std::string name = text::percent_decode(path).value_or(std::string(path));
  if (!name.empty() && name.back() == '/') {
    name.pop_back();
  }
  if (!name.empty() && name.front() == '/') {
    name.erase(0, 1);
  }
  if (name.empty()) {
    name = "index.html";
  }
  // "/docs/" has become "docs" here, so docs, docs.html and docs/index.html are tried in turn and
  // the first that exists wins.
  for (const std::string& candidate : {name, name + ".html", name + "/index.html"}) {
    if (const File* file = exactly(files, candidate)) {
      return file;
    }
  }
  // An unknown path gets the start page; the result is null only when index.html is missing too.
  return exactly(files, "index.html");
}

std::expected<std::string, std::string> content(const File& file) {
  std::string out(file.size, '\0');
  std::size_t size = out.size();
  // size goes in as the room in the buffer and comes out as the bytes written. A longer stream
  // fails to decode, and a shorter one is caught by comparing the sizes.
  const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
    return std::unexpected(std::string(file.path) + " is damaged in the program");
  }
  return out;
}

// Project files load as pictures and media, and are read by the page too: a sound option's
// waveform is decoded from its bytes.
std::string content_security_policy(std::string_view media_origin) {
  // The leading space parts the origin from the "blob:" before it.
  const std::string media = media_origin.empty() ? "" : " " + std::string(media_origin);
  return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; "
         "media-src 'self' asset: data: blob:" +
         media +
         "; font-src 'self'; connect-src 'self' asset:; object-src 'none'; base-uri 'self'; "
         "frame-ancestors 'none'";
}

std::string_view mime_type(std::string_view path) {
  const std::string extension = paths::extension(path);
  // The comparison is exact and the keys are lower case without a dot, so the extension has to
  // come in that form to match.
  for (const auto& [known, type] : mime_types) {
    if (known == extension) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace corvalen::front_end
