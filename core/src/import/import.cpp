#include "corvalen/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvalen/base64.hpp"
#include "corvalen/disk.hpp"
#include "corvalen/http.hpp"
#include "corvalen/project.hpp"
#include "corvalen/text.hpp"
#include "disk/descriptors.hpp"
#include "disk/temporaries.hpp"
#include "import/files.hpp"

namespace corvalen::import {

namespace {

namespace fs = std::filesystem;

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The last part of an absolute path as the operating system reads it: trailing "/" and "." parts
// do not count, and a final ".." names no file.
std::string last_part(std::string_view path) {
  std::string_view last;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      last = part;
    }
    at = end + 1;
  }
  return last == ".." ? std::string() : text::lossy_utf8(last);
}

ProjectError io_failure(std::string text) {
  return ProjectError(ProjectError::Io{std::move(text)});
}

bool names_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A data URL's bytes, in a new file.
ProjectResult<Imported> bring_in_data(Project& project, const DataUrl& data,
                                      std::string_view folder,
                                      std::optional<std::string_view> preferred) {
  auto bytes = decode_data(data.payload);
  if (!bytes) {
    return std::unexpected(io_failure(std::move(bytes.error())));
  }
  const std::string name = choose_name(preferred, "media", extension_for(data.media_type));
  // Claiming the name and writing the bytes are one step, so parallel imports never share a file.
  auto path = project.create_file(folder, name, *bytes);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  return Imported{std::move(*path), true};
}

// The hidden scratch file at the top of the project that a download fills as it arrives, removed
// through the store when it goes unless it was moved into its folder.
class DownloadFile {
 public:
  static IoResult<DownloadFile> create(Project& project, const fs::path& root) {
    auto name = disk::scratch_name();
    if (!name) {
      return std::unexpected(std::move(name.error()));
    }
    auto file = ReservedFile::create(root, *name);
    if (!file) {
      return std::unexpected(std::move(file.error()));
    }
    return DownloadFile(project.store(), std::move(*name), std::move(*file));
  }
  DownloadFile(DownloadFile&& other) noexcept
      : store_(other.store_),
        path_(std::exchange(other.path_, std::string())),
        file_(std::move(other.file_)) {}
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile() {
    if (!path_.empty()) {
      (void)file_.close();
      (void)store_.remove(path_);
    }
  }

  // Appends a piece of the body.
  IoResult<void> append(std::string_view piece) { return disk::write_all(file_.fd(), piece); }

  // Flushes the whole body to the disk and closes the file.
  IoResult<void> finish() {
    if (::fsync(file_.fd()) != 0) {
      return std::unexpected(IoError::last_os_error());
    }
    return file_.close();
  }

  // Moves the finished file to the scratch path of its creation in its folder.
  IoResult<void> move_to(const std::string& scratch) {
    auto moved = store_.rename(path_, scratch);
    if (moved) {
      path_.clear();
    }
    return moved;
  }

 private:
  DownloadFile(Store& store, std::string path, ReservedFile file)
      : store_(store), path_(std::move(path)), file_(std::move(file)) {}

  Store& store_;
  std::string path_;
  ReservedFile file_;
};

// A web resource, streamed as it arrives into a scratch file under the body limit, so that memory
// does not grow with the body; only a whole body becomes a new file in the folder, named after the
// link and the answer's content type, and a failed download leaves nothing.
ProjectResult<Imported> bring_in_download(Project& project, const fs::path& root,
                                          const Download& download, std::string_view folder,
                                          std::optional<std::string_view> preferred) {
  const auto failed = [&](std::string_view why) {
    return std::unexpected(io_failure(fmt::format("downloading {} failed: {}", download.url, why)));
  };
  // At the top of the project, which is there already: the folder is made only for a whole file.
  auto file = DownloadFile::create(project, root);
  if (!file) {
    return failed(file.error().message);
  }
  std::optional<IoError> not_written;
  const auto response = http::Client().send({
      .url = download.url,
      .on_body =
          [&](long, std::string_view piece) {
            auto appended = file->append(piece);
            if (!appended) {
              not_written = std::move(appended.error());
            }
            return appended.has_value();
          },
  });
  if (!response) {
    return failed(not_written ? not_written->message : response.error().message);
  }
  if (auto finished = file->finish(); !finished) {
    return failed(finished.error().message);
  }
  const std::string name = download_name(preferred, download.url, response->content_type);
  auto path = project.create_through(
      folder, name, [&](const std::string& scratch) { return file->move_to(scratch); });
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  return Imported{std::move(*path), true};
}

// A file already in the project, used where it is.
ProjectResult<Imported> use_project_file(const fs::path& root, std::string_view text) {
  auto path = paths::normalize(text);
  if (!path) {
    return std::unexpected(ProjectError(std::move(path.error())));
  }
  auto on_disk = DiskStore::inside(root, *path, true);
  if (!on_disk) {
    return std::unexpected(ProjectError(on_disk.error()));
  }
  if (!names_regular_file(*on_disk)) {
    return std::unexpected(ProjectError(ProjectError::NotFound{std::move(*path)}));
  }
  return Imported{std::move(*path), false};
}

// Copies the open file `source` into a hidden scratch file in the folder, flushed to the disk, and
// only then gives it its free name: a copy cut short by a failure or a crash never stands under a
// name that looks like finished media.
ProjectResult<Imported> copy_into_project(Project& project, const fs::path& root, int source,
                                          std::string_view folder, const std::string& name) {
  auto path =
      project.create_through(folder, name, [&](const std::string& scratch) -> IoResult<void> {
        if (auto on_disk = DiskStore::inside(root, scratch, true); !on_disk) {
          return std::unexpected(on_disk.error());
        }
        auto target = ReservedFile::create(root, scratch);
        if (!target) {
          return std::unexpected(target.error());
        }
        return target->copy_from(source);
      });
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  return Imported{std::move(*path), true};
}

// A file on the computer: used in place when it lies inside the project, copied otherwise.
ProjectResult<Imported> bring_in_computer_file(Project& project, const fs::path& root,
                                               const std::string& path, std::string_view folder,
                                               std::optional<std::string_view> preferred) {
  fs::path resolved = path;
  if (char* canonical = ::realpath(path.c_str(), nullptr)) {
    resolved = canonical;
    std::free(canonical);
  }
  if (const auto inner = DiskStore::relative(root, resolved)) {
    if (auto on_disk = DiskStore::inside(root, *inner, true);
        on_disk && names_regular_file(*on_disk)) {
      return Imported{*inner, false};
    }
  }
  if (!names_regular_file(path)) {
    return std::unexpected(ProjectError(ProjectError::NotFound{path}));
  }
  auto source = open_regular(AT_FDCWD, path.c_str(), path);
  if (!source) {
    return std::unexpected(ProjectError(source.error()));
  }
  return copy_into_project(project, root, source->get(), folder, copy_name(preferred, path));
}
}  // namespace

Source classify(std::string_view source) {
  std::string s = text::trim_white_space(source);
  if (starts_with_ascii_nocase(s, "http://") || starts_with_ascii_nocase(s, "https://")) {
    return Download{std::move(s)};
  }
  constexpr std::string_view data = "data:";
  constexpr std::string_view base64_mark = ";base64";
  if (s.starts_with(data)) {
    const std::string_view rest = std::string_view(s).substr(data.size());
    const std::size_t comma = rest.find(',');
    if (comma != std::string_view::npos && rest.substr(0, comma).ends_with(base64_mark)) {
      return DataUrl{std::string(rest.substr(0, comma - base64_mark.size())),
                     text::trim_white_space(rest.substr(comma + 1))};
    }
  }
  std::string path = std::move(s);
  constexpr std::string_view file = "file://";
  if (path.starts_with(file)) {
    path.erase(0, file.size());
  }
  if (path.starts_with('/')) {
    return ComputerPath{std::move(path)};
  }
  return ProjectPath{std::move(path)};
}

std::string choose_name(std::optional<std::string_view> preferred, std::string_view fallback,
                        std::optional<std::string_view> extension) {
  std::string base;
  if (preferred) {
    base = text::trim_white_space(*preferred);
  }
  if (base.empty()) {
    base = std::string(fallback);
  }
  for (char& c : base) {
    if (c == '\\') {
      c = '/';
    }
  }
  if (const auto slash = base.rfind('/'); slash != std::string::npos) {
    base.erase(0, slash + 1);
  }
  if (base.empty() || base == "." || base == "..") {
    base = "media";
  }
  if (extension && base.find('.') == std::string::npos) {
    base = fmt::format("{}.{}", base, *extension);
  }
  return base;
}

std::string extension_for(std::string_view content_type) {
  const std::string type = text::trim_white_space(content_type.substr(0, content_type.find(';')));
  static constexpr std::pair<std::string_view, std::string_view> known[] = {
      {"image/png", "png"},   {"image/jpeg", "jpg"},      {"image/gif", "gif"},
      {"image/webp", "webp"}, {"image/svg+xml", "svg"},   {"video/mp4", "mp4"},
      {"video/webm", "webm"}, {"video/quicktime", "mov"}, {"audio/mpeg", "mp3"},
      {"audio/wav", "wav"},   {"audio/wave", "wav"},      {"audio/x-wav", "wav"},
      {"audio/mp4", "m4a"},   {"audio/aac", "m4a"},       {"audio/ogg", "ogg"},
      {"audio/flac", "flac"},
  };
  for (const auto& [name, extension] : known) {
    if (type == name) {
      return std::string(extension);
    }
  }
  return "bin";
}

std::expected<std::string, std::string> decode_data(std::string_view payload) {
  auto bytes = base64::decode(payload);
  if (!bytes) {
    return std::unexpected(
        fmt::format("the data URL is not valid base64: {}", bytes.error().message()));
  }
  return std::move(*bytes);
}

std::string download_name(std::optional<std::string_view> preferred, std::string_view url,
                          std::string_view content_type) {
  std::string_view link = url.substr(0, url.find_first_of("?#"));
  if (const auto slash = link.rfind('/'); slash != std::string_view::npos) {
    link.remove_prefix(slash + 1);
  }
  if (link.find('.') != std::string_view::npos) {
    return choose_name(preferred, link, std::nullopt);
  }
  const std::string extension = extension_for(content_type);
  return choose_name(preferred, link.empty() ? std::string_view("download") : link, extension);
}

std::string copy_name(std::optional<std::string_view> preferred, std::string_view path) {
  const std::string name = last_part(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return choose_name(preferred, name, std::nullopt);
  }
  return choose_name(preferred, name, std::string_view(name).substr(dot + 1));
}

IoResult<void> copy_dir(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) {
    return std::unexpected(IoError::from_os(error.value()));
  }
  Fd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from.valid()) {
    return std::unexpected(IoError::last_os_error());
  }
  Fd to(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to.valid()) {
    return std::unexpected(IoError::last_os_error());
  }
  return copy_tree(from.get(), to.get(), source);
}

IoResult<void> copy_file(const fs::path& source, const fs::path& target) {
  auto from = open_regular(AT_FDCWD, source.c_str(), source);
  if (!from) {
    return std::unexpected(from.error());
  }
  auto to = ReservedFile::create(target.has_parent_path() ? target.parent_path() : fs::path("."),
                                 target.filename().native());
  if (!to) {
    return std::unexpected(to.error());
  }
  return to->copy_from(from->get());
}

ProjectResult<Imported> bring_in_tracked(Project& project, const fs::path& root,
                                         std::string_view source, std::string_view folder,
                                         std::optional<std::string_view> preferred) {
  const Source what = classify(source);
  if (const auto* data = std::get_if<DataUrl>(&what)) {
    return bring_in_data(project, *data, folder, preferred);
  }
  if (const auto* download = std::get_if<Download>(&what)) {
    return bring_in_download(project, root, *download, folder, preferred);
  }
  if (const auto* file = std::get_if<ComputerPath>(&what)) {
    return bring_in_computer_file(project, root, file->path, folder, preferred);
  }
  return use_project_file(root, std::get<ProjectPath>(what).path);
}

}  // namespace corvalen::import
