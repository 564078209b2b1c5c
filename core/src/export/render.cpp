// Rendering a timeline with ffmpeg: the checks before it runs, the sound probes, the reservation of
// the output's name, and following the render to its end.

#include <fcntl.h>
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
#include "corvalen/io_error.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/play.hpp"
#include "corvalen/process.hpp"
#include "corvalen/programs.hpp"
#include "corvalen/text.hpp"
#include "empty_folder.hpp"

namespace corvalen::export_ {

namespace {

namespace fs = std::filesystem;

// Names found free that another writer takes first are passed over this many times.
constexpr int reservation_attempts = 32;

// Each path that plays, as the timeline holds it, and its file on disk.
using Played = std::map<std::string, fs::path, std::less<>>;

std::unexpected<ExportError> fail(ProjectError error) {
  return std::unexpected(ExportError(ExportError::Project{std::move(error)}));
}

std::unexpected<ExportError> fail_with(std::string text) {
  return std::unexpected(ExportError(ExportError::Failed{std::move(text)}));
}

// Every file that plays must be a file inside the project, even one of a scene that takes no
// time, so that a broken timeline is reported before any work starts.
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
    auto on_disk = DiskStore::inside(root, *normal, true);
    if (!on_disk) {
      return fail(ProjectError(on_disk.error()));
    }
    played.insert_or_assign(clip.path, std::move(*on_disk));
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
    auto args = probe_args(file->second.native());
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
    });
    if (probed && probed->status.success()) {
      sounding.insert(video);
    }
  }
  return sounding;
}

// The output file, reserved by creating it empty. Unless kept, it goes again when this does,
// together with the "Exports" folder if the reservation made it.
class Reservation {
 public:
  Reservation(fs::path root, std::string folder, bool folder_made, std::string path,
              fs::path on_disk)
      : root_(std::move(root)),
        folder_(std::move(folder)),
        folder_made_(folder_made),
        path_(std::move(path)),
        on_disk_(std::move(on_disk)) {}
  Reservation(Reservation&& other) noexcept
      : root_(std::move(other.root_)),
        folder_(std::move(other.folder_)),
        folder_made_(other.folder_made_),
        path_(std::move(other.path_)),
        on_disk_(std::move(other.on_disk_)),
        kept_(std::exchange(other.kept_, true)) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  Reservation& operator=(Reservation&&) = delete;
  ~Reservation() {
    if (!kept_) {
      ::unlink(on_disk_.c_str());
      if (folder_made_) {
        remove_if_empty(root_, folder_);
      }
    }
  }

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const fs::path& on_disk() const { return on_disk_; }
  std::string keep() && {
    kept_ = true;
    return path_;
  }

 private:
  fs::path root_;
  std::string folder_;
  bool folder_made_;
  std::string path_;
  fs::path on_disk_;
  bool kept_ = false;
};

// Claims the first free name in the "Exports" folder beside the timeline folder by creating the
// file exclusively; a name that another writer takes between the choice and the creation is
// passed over.
std::expected<Reservation, ExportError> reserve_output(Project& project, const fs::path& root,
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
    auto on_disk = DiskStore::inside(root, *path, false);
    if (!on_disk) {
      undo_folder();
      return fail(ProjectError(on_disk.error()));
    }
    const int fd =
        ::open(on_disk->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return Reservation(root, place.folder, folder_made, std::move(*path), std::move(*on_disk));
    }
    if (const int error = errno; error != EEXIST) {
      undo_folder();
      return fail_with(os_error_message(error));
    }
  }
  undo_folder();
  return std::unexpected(no_free_name(place.file_name));
}

// Runs the render, reporting progress from its standard output while its error output is drained
// on a thread of its own, and answers how it ended.
std::expected<std::string, ExportError> render(const fs::path& ffmpeg,
                                               std::vector<std::string> args, double total,
                                               const Progress& report, Reservation output) {
  auto child = process::spawn({
      .program = ffmpeg,
      .args = std::move(args),
      .working_folder = std::nullopt,
      .environment = {},
      .input = process::Input::Null,
      .output = process::Output::Pipe,
      .error = process::Output::Pipe,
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
  auto args = render_args(
      scenes,
      [&](std::string_view path) {
        const auto file = played->find(path);
        return file == played->end() ? std::string() : file->second.native();
      },
      [&](std::string_view path) { return sounding.contains(path); }, output->on_disk().native());
  if (!args) {
    return std::unexpected(std::move(args.error()));
  }
  return render(*ffmpeg, std::move(*args), total, progress, std::move(*output));
}

}  // namespace corvalen::export_
