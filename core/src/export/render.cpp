// Rendering a timeline with ffmpeg: the checks before it runs, which open every file it plays, the
// sound probes, the reservation of the output's name, and following the render to its end.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/disk.hpp"
#include "corvalen/export.hpp"
#include "corvalen/fd.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/play.hpp"
#include "corvalen/process.hpp"
#include "corvalen/programs.hpp"
#include "corvalen/text.hpp"
#include "disk/descriptors.hpp"
#include "disk/temporaries.hpp"
#include "empty_folder.hpp"

namespace corvalen::export_ {

namespace {

namespace fs = std::filesystem;

// Names found free that another writer takes first are passed over this many times.
constexpr int reservation_attempts = 32;

// Each path that plays, as the timeline holds it, and its file, opened for reading.
using Played = std::map<std::string, Fd, std::less<>>;

std::unexpected<ExportError> fail(ProjectError error) {
  return std::unexpected(ExportError(ExportError::Project{std::move(error)}));
}

std::unexpected<ExportError> fail_with(std::string text) {
  return std::unexpected(ExportError(ExportError::Failed{std::move(text)}));
}

// Every file that plays must be a file inside the project, even one of a scene that takes no
// time, so that a broken timeline is reported before any work starts. Each is opened as it is
// checked, and only the open file reaches ffmpeg.
std::expected<Played, ExportError> played_files(const Project& project, const fs::path& root,
                                                const SharedList<Scene>& scenes) {
  Played played;
  for (const Clip& clip : Timeline::play(scenes)) {
    auto normal = paths::normalize(clip.path);
    if (!normal) {
      return fail(ProjectError(std::move(normal.error())));
    }
    if (!project.store().kind(*normal)) {
      return fail(ProjectError(ProjectError::NotFound{std::move(*normal)}));
    }
    auto file = DiskStore::open_file(root, *normal);
    if (!file) {
      return fail(ProjectError(file.error()));
    }
    played.insert_or_assign(clip.path, std::move(*file));
  }
  return played;
}

// The shown videos that have sound. A probe that cannot run or fails counts as silence.
std::set<std::string, std::less<>> sounding_videos(const fs::path& ffmpeg,
                                                   const SharedList<Scene>& scenes,
                                                   const Played& played) {
  std::set<std::string, std::less<>> videos;
  for (const PlacedShot& placed : shots(scenes)) {
    if (const auto* video = std::get_if<Shot::Video>(&placed.shot.kind())) {
      videos.insert(video->path);
    }
  }
  std::set<std::string, std::less<>> sounding;
  for (const std::string& video : videos) {
    const auto file = played.find(video);
    if (file == played.end()) {
      continue;
    }
    auto args = probe_args(process::handed_path(0));
    if (!args) {
      continue;
    }
    const auto probed = process::run({
        .program = ffmpeg,
        .args = std::move(*args),
        .working_folder = std::nullopt,
        .environment = {},
        .input = process::Input::Null,
        .output = process::Output::Null,
        .error = process::Output::Null,
        .handed = {file->second.get()},
    });
    if (probed && probed->status.success()) {
      sounding.insert(video);
    }
  }
  return sounding;
}

// The played files as ffmpeg receives them: the descriptors handed to it, and the path by which
// it opens each one.
struct Handed {
  std::vector<int> fds;
  std::map<std::string, std::string, std::less<>> paths;
};

Handed hand_over(const Played& played) {
  Handed handed;
  for (const auto& [path, file] : played) {
    handed.paths.emplace(path, process::handed_path(handed.fds.size()));
    handed.fds.push_back(file.get());
  }
  return handed;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output of a render: its name, reserved by an empty file, and the hidden scratch file beside
// it that ffmpeg fills, both made exclusively beneath the descriptor of the "Exports" folder as
// the walk found it, so that a link swapped in later leads nowhere. Kept, the filled scratch file
// takes the name; otherwise both go again, with the "Exports" folder if the reservation made it.
class Output {
 public:
  // `reserved` is the status of the empty file just made at `path`, beneath `dir`.
  Output(fs::path root, std::string folder, bool folder_made, Fd dir, std::string path,
         const struct stat& reserved)
      : root_(std::move(root)),
        folder_(std::move(folder)),
        folder_made_(folder_made),
        dir_(std::move(dir)),
        path_(std::move(path)),
        name_(paths::file_name(path_)),
        reserved_(reserved) {}
  Output(Output&& other) noexcept
      : root_(std::move(other.root_)),
        folder_(std::move(other.folder_)),
        folder_made_(other.folder_made_),
        dir_(std::move(other.dir_)),
        path_(std::move(other.path_)),
        name_(std::move(other.name_)),
        reserved_(other.reserved_),
        scratch_name_(std::move(other.scratch_name_)),
        scratch_(std::move(other.scratch_)),
        kept_(std::exchange(other.kept_, true)) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  Output& operator=(Output&&) = delete;
  ~Output() {
    if (kept_) {
      return;
    }
    if (!scratch_name_.empty()) {
      ::unlinkat(dir_.get(), scratch_name_.c_str(), 0);
    }
    if (still_reserved()) {
      ::unlinkat(dir_.get(), name_.c_str(), 0);
    }
    if (folder_made_) {
      remove_if_empty(root_, folder_);
    }
  }

  // Creates the scratch file that ffmpeg fills.
  IoResult<void> make_scratch() {
    auto name = disk::scratch_name();
    if (!name) {
      return std::unexpected(std::move(name.error()));
    }
    scratch_ = Fd(disk::open_at(dir_.get(), name->c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NOCTTY, 0666));
    if (!scratch_.valid()) {
      return std::unexpected(IoError::last_os_error());
    }
    scratch_name_ = std::move(*name);
    return {};
  }

  [[nodiscard]] int scratch_fd() const { return scratch_.get(); }

  // Gives the filled scratch file the output's name, replacing the reservation; a file that took
  // the name meanwhile stays, and the export fails.
  std::expected<std::string, ExportError> keep() && {
    // On the disk before the rename, so a crash never leaves a partial video under the name.
    if (::fsync(scratch_.get()) != 0) {
      return fail_with(os_error_message(errno));
    }
    const int renamed =
        still_reserved() ? ::renameat(dir_.get(), scratch_name_.c_str(), dir_.get(), name_.c_str())
                         : ::renameat2(dir_.get(), scratch_name_.c_str(), dir_.get(), name_.c_str(),
                                       RENAME_NOREPLACE);
    if (renamed != 0) {
      return fail_with(os_error_message(errno));
    }
    kept_ = true;
    return path_;
  }

 private:
  // Whether the name still holds the empty file that reserved it.
  [[nodiscard]] bool still_reserved() const {
    struct stat st {};
    return ::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(st, reserved_);
  }

  fs::path root_;
  std::string folder_;
  bool folder_made_;
  Fd dir_;
  std::string path_;
  std::string name_;
  struct stat reserved_ {};
  std::string scratch_name_;
  Fd scratch_;
  bool kept_ = false;
};

// Claims the first free name in the "Exports" folder beside the timeline folder by creating the
// file exclusively; a name that another writer takes between the choice and the creation is
// passed over. Then makes the scratch file beside it.
std::expected<Output, ExportError> reserve_output(Project& project, const fs::path& root,
                                                  std::string_view timeline_folder) {
  const OutputPlace place = output_place(timeline_folder);
  const bool folder_made = !project.store().kind(place.folder).has_value();
  const auto undo_folder = [&] {
    if (folder_made) {
      remove_if_empty(root, place.folder);
    }
  };
  for (int attempt = 0; attempt < reservation_attempts; ++attempt) {
    auto path = project.free_path(place.folder, place.file_name);
    if (!path) {
      undo_folder();
      return fail(std::move(path.error()));
    }
    auto dir = DiskStore::open_folder(root, paths::parent(*path));
    if (!dir) {
      undo_folder();
      return fail(ProjectError(dir.error()));
    }
    const std::string name = paths::file_name(*path);
    Fd reserved(disk::open_at(dir->get(), name.c_str(),
                              O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NOCTTY, 0666));
    if (!reserved.valid()) {
      if (const int error = errno; error != EEXIST) {
        undo_folder();
        return fail_with(os_error_message(error));
      }
      continue;
    }
    struct stat reserved_status {};
    if (::fstat(reserved.get(), &reserved_status) != 0) {
      const int error = errno;
      ::unlinkat(dir->get(), name.c_str(), 0);
      undo_folder();
      return fail_with(os_error_message(error));
    }
    Output output(root, place.folder, folder_made, std::move(*dir), std::move(*path),
                  reserved_status);
    if (auto made = output.make_scratch(); !made) {
      return fail_with(made.error().message);
    }
    return output;
  }
  undo_folder();
  return std::unexpected(no_free_name(place.file_name));
}

// Runs the render, reporting progress from its standard output while its error output is drained
// on a thread of its own, and answers how it ended.
std::expected<std::string, ExportError> render(const fs::path& ffmpeg,
                                               std::vector<std::string> args,
                                               std::vector<int> handed, double total,
                                               const Progress& report, Output output) {
  auto child = process::spawn({
      .program = ffmpeg,
      .args = std::move(args),
      .working_folder = std::nullopt,
      .environment = {},
      .input = process::Input::Null,
      .output = process::Output::Pipe,
      .error = process::Output::Pipe,
      .handed = std::move(handed),
  });
  if (!child) {
    return fail_with(std::move(child.error().message));
  }
  auto errors = process::Drain::start(std::move(*child->take_stderr()));
  if (!errors) {
    // Dropping the child kills it.
    return fail_with(std::move(errors.error().message));
  }
  process::LineReader out(std::move(*child->take_stdout()));
  while (true) {
    auto line = out.next();
    if (!line || !*line || !text::is_utf8(**line)) {
      break;
    }
    if (const auto fraction = progress(**line, total); fraction && report) {
      report(*fraction);
    }
  }
  out.close();
  const auto status = child->wait();
  if (!status) {
    // Whatever became of ffmpeg, it must be gone before the drain is waited for and the output
    // is taken back.
    (void)child->kill();
    return fail_with(status.error().message);
  }
  auto error_output = errors->get();
  const std::string error_text =
      error_output && text::is_utf8(*error_output) ? std::move(*error_output) : std::string();
  if (!status->success()) {
    return fail_with(failure_text(error_text, *status));
  }
  if (report) {
    report(1.0);
  }
  return std::move(output).keep();
}

}  // namespace

std::optional<fs::path> find_ffmpeg() {
  return programs::find("CORVALEN_FFMPEG", "ffmpeg");
}

std::expected<std::string, ExportError> export_timeline(const OpenProject& open,
                                                        std::string_view timeline,
                                                        const Progress& progress) {
  return export_timeline(open, timeline, progress, find_ffmpeg);
}

std::expected<std::string, ExportError> export_timeline(const OpenProject& open,
                                                        std::string_view timeline,
                                                        const Progress& progress,
                                                        const FindFfmpeg& find) {
  Project& project = *open.project;
  auto folder = project.timeline_folder(timeline);
  if (!folder) {
    return fail(std::move(folder.error()));
  }
  auto loaded = project.load_timeline(*folder);
  if (!loaded) {
    return fail(std::move(loaded.error()));
  }
  const SharedList<Scene>& scenes = loaded->scenes;
  const double total = total_length(scenes);
  if (!(total > 0.0)) {
    return std::unexpected(ExportError(ExportError::Empty{}));
  }
  auto played = played_files(project, open.root, scenes);
  if (!played) {
    return std::unexpected(std::move(played.error()));
  }
  const auto ffmpeg = find ? find() : std::nullopt;
  if (!ffmpeg) {
    return std::unexpected(ExportError(ExportError::NoFfmpeg{}));
  }
  const auto sounding = sounding_videos(*ffmpeg, scenes, *played);
  auto output = reserve_output(project, open.root, *folder);
  if (!output) {
    return std::unexpected(std::move(output.error()));
  }
  Handed handed = hand_over(*played);
  const std::string output_path = process::handed_path(handed.fds.size());
  handed.fds.push_back(output->scratch_fd());
  auto args = render_args(
      scenes,
      [&](std::string_view path) {
        const auto file = handed.paths.find(path);
        return file == handed.paths.end() ? std::string() : file->second;
      },
      [&](std::string_view path) { return sounding.contains(path); }, output_path);
  if (!args) {
    return std::unexpected(std::move(args.error()));
  }
  return render(*ffmpeg, std::move(*args), std::move(handed.fds), total, progress,
                std::move(*output));
}

}  // namespace corvalen::export_
