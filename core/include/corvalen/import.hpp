#pragma once

// Media import: agents hand the program media as a Base64 data URL, an http or https link, a
// file URL, a path on the computer or a path already inside the project, and each becomes one
// project file. The long work (copies, downloads) takes no project lock.
//
// The module also holds a plain recursive folder copy on disk.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvalen/errors.hpp"
#include "corvalen/io_error.hpp"

namespace corvalen {

class Project;

namespace import {

// What a source text names, decided by `classify`.
struct Download {
  std::string url;  // letter case as given
  friend bool operator==(const Download&, const Download&) = default;
};
struct DataUrl {
  std::string media_type;  // may be empty
  std::string payload;     // Base64, trimmed
  friend bool operator==(const DataUrl&, const DataUrl&) = default;
};
// An absolute path on the computer, as written.
struct ComputerPath {
  std::string path;
  friend bool operator==(const ComputerPath&, const ComputerPath&) = default;
};
// A path inside the project, as written (not yet normalized).
struct ProjectPath {
  std::string path;
  friend bool operator==(const ProjectPath&, const ProjectPath&) = default;
};
using Source = std::variant<Download, DataUrl, ComputerPath, ProjectPath>;

// Trims the text and tells what it names, testing in this order: a web link (scheme in any
// letter case), a "data:" URL whose header ends in ";base64", a "file://" URL (the rest taken
// as written: no escapes decoded, no host recognised), an absolute path, a project path. Any
// other "data:" text is a project path.
Source classify(std::string_view source);

// The project file that a source became, and whether this call made it. Callers that import
// several things delete what was created when a later step fails.
struct Imported {
  std::string path;
  bool created = false;
  friend bool operator==(const Imported&, const Imported&) = default;
};

// Brings `source` into the project whose folder on disk is `root`: a file already inside the
// project is used in place; anything else becomes a new file in `folder` (a project path as the
// caller gives it), named `preferred` when given, else after the source, and numbered when the
// name is taken. Concurrent imports into one folder always get different files. A failure leaves
// no file behind at the chosen name.
ProjectResult<Imported> bring_in_tracked(Project& project, const std::filesystem::path& root,
                                         std::string_view source, std::string_view folder,
                                         std::optional<std::string_view> preferred);

// The file name to ask for: the trimmed preferred name unless it is absent or blank, else the
// fallback; only its last part after any "/" or "\"; "media" when that is empty, "." or "..";
// with "." and the extension appended when one is given and the name has no dot at all. The name
// is not otherwise checked.
std::string choose_name(std::optional<std::string_view> preferred, std::string_view fallback,
                        std::optional<std::string_view> extension);

// The extension for a media type such as "video/mp4; codecs=x"; "bin" for any type not known.
std::string extension_for(std::string_view content_type);

// The bytes of a data URL's payload, or the message of why it is not Base64.
std::expected<std::string, std::string> decode_data(std::string_view payload);

// The name to ask for a download of `url` answered with `content_type`: named after the link's
// last part (before any "?" or "#"), with an extension for the content type only when that part
// has no dot, and "download" when it is empty.
std::string download_name(std::optional<std::string_view> preferred, std::string_view url,
                          std::string_view content_type);

// The name to ask for a copy of the file at `path` on the computer: named after its last part,
// keeping that part's extension.
std::string copy_name(std::optional<std::string_view> preferred, std::string_view path);

// Copies the folder tree at `source` into `target` on disk, creating `target` and its missing
// parents (an existing folder is fine) and replacing files of the same names. Folders are
// recognised without following links; everything else is copied as a file, following a link to
// its content (a link to a folder fails). Nothing is written through a link at the target. The
// first failure stops the copy, and what was copied stays.
IoResult<void> copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the file at `source` (a link followed to its content; anything but a regular file is
// refused before a read could block) to `target`, which must not exist yet and is not reached
// through a final link. A copy that fails leaves no file at `target`.
IoResult<void> copy_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace import

}  // namespace corvalen
