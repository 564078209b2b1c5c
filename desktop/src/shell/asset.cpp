/*
 * Turns asset URLs into project files that are open and checked, and answers how much of a file a
 * range request gets. A URL goes through `path_of` to become an absolute path, then through
 * `open`, which takes the project's root and returns a descriptor with its size and type, or a
 * refusal that `status` turns into an HTTP code. `parse_range` then needs the size that `open`
 * reported. No state is kept between calls, so the steps can run on several threads at once.
 */
#include "corvalen/asset_scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <utility>

#include "corvalen/disk.hpp"
#include "corvalen/front_end.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/text.hpp"

namespace corvalen::asset {

namespace {

namespace fs = std::filesystem;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Where the descriptor really points, so a check made on a path is confirmed on what was opened.
std::optional<fs::path> opened_path(int fd) {
  // `readlink` adds no terminating zero and cuts a long target silently, so a result that fills
  // the buffer counts as a failure.
  std::array<char, PATH_MAX> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
    return std::nullopt;
  }
  return fs::path(std::string(target.data(), static_cast<std::size_t>(n)));
}

// Accepts decimal digits alone: a sign, a space, an overflow or trailing text such as "12x" gives
// none.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<fs::path> path_of(std::string_view url) {
  if (!url.starts_with(url_prefix)) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(url_prefix.size());
  // A raw "?" or "#" ends the path. One that belongs to a file name arrives as %3F or %23 and is
  // decoded after this cut.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto decoded = text::percent_decode(rest);
  // A zero byte would end the path early in the system calls, which would then open a different
  // name from the one checked.
  if (!decoded || !decoded->starts_with('/') || decoded->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return fs::path(std::move(*decoded));
}

// The inverse of `path_of`. It works byte by byte and escapes slashes too, so "/a é" becomes the
// prefix and "%2Fa%20%C3%A9".
std::string url_of(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(url_prefix);
  for (const unsigned char c : path) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    }
  }
  return out;
}

int status(Refusal refusal) {
  return refusal == Refusal::forbidden ? 403 : 404;
}

std::expected<Opened, Refusal> open(const fs::path& root, const fs::path& path) {
  const auto relative = DiskStore::relative(root, path);
  if (!relative) {
    return std::unexpected(Refusal::forbidden);
  }
  const auto project_path = paths::normalize(*relative);
  // An empty project path is the root itself, which is not a file to serve.
  if (!project_path || project_path->empty()) {
    return std::unexpected(Refusal::forbidden);
  }
  const auto on_disk = DiskStore::inside(root, *project_path, true);
  if (!on_disk) {
    return std::unexpected(Refusal::forbidden);
  }
  // Not blocking: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(::open(on_disk->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::unexpected(errno == ENOENT || errno == ENOTDIR ? Refusal::not_found
                                                               : Refusal::forbidden);
  }
  // Asked of the descriptor, not the path, so the type and size belong to the very file that will
  // be read.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(Refusal::forbidden);
  }
  const auto real = opened_path(fd.get());
  // The path may have come to name something else between the check and the open, so the opened
  // file must lie under the root as well.
  if (!real || !DiskStore::relative(root, *real)) {
    return std::unexpected(Refusal::forbidden);
  }
  // Non-blocking mode was needed only for the open; later reads should wait normally.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) {
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return Opened{std::move(fd), static_cast<std::uint64_t>(st.st_size),
                mime_type(project_path->c_str())};
}

std::string_view mime_type(std::string_view name) {
  switch (MediaKind::of(name)) {
    case MediaKind::Image:
    case MediaKind::Video:
    case MediaKind::Audio:
      return front_end::mime_type(name);
    case MediaKind::Text:
      // Text of any kind, HTML and scripts included, is only ever shown as text.
      return "text/plain";
    case MediaKind::Other:
      break;
  }
  return "application/octet-stream";
}

// A header that is absent, malformed or lists several ranges gets the whole file; a well-formed
// one that selects no byte is unsatisfiable.
Range parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  const Range whole{};
  if (!header) {
    return whole;
  }
  std::string_view spec = *header;
  while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) {
    spec.remove_prefix(1);
  }
  while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) {
    spec.remove_suffix(1);
  }
  if (!spec.starts_with("bytes=")) {
    return whole;
  }
  spec.remove_prefix(6);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
    return whole;
  }
  const std::string_view from = spec.substr(0, dash);
  const std::string_view to = spec.substr(dash + 1);
  const Range unsatisfiable{RangeAnswer::unsatisfiable, {}};
  if (from.empty()) {
    // The last N bytes.
    const auto suffix = number(to);
    if (!suffix) {
      return whole;
    }
    if (*suffix == 0 || size == 0) {
      return unsatisfiable;
    }
    // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" is clamped to 0 to 999.
    const std::uint64_t length = std::min(*suffix, size);
    return {RangeAnswer::partial, {size - length, size - 1}};
  }
  const auto first = number(from);
  const auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(to);
  if (!first || !last || *last < *first) {
    return whole;
  }
  // This also catches every empty file, so `size - 1` below cannot wrap.
  if (*first >= size) {
    return unsatisfiable;
  }
  // Both ends are inclusive. With size 1000, "bytes=500-" gives 500 to 999 and "bytes=900-5000"
  // gives 900 to 999.
  return {RangeAnswer::partial, {*first, std::min(*last, size - 1)}};
}

}  // namespace corvalen::asset
