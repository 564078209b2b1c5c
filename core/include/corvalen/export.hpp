#pragma once

// Export of a timeline to one MP4 file through ffmpeg: the picture track, the command lines, the
// reading of ffmpeg's progress and the wording of its failure. The program does no encoding
// itself. `export` is a keyword, so the module's namespace is `export_`.
//
// Every path handed to ffmpeg is absolute, so it cannot be read as an option or as a protocol such
// as "concat:". An export opens each file it plays and its output itself, through the store's
// link-free walk, and names them to ffmpeg as descriptors handed to it ("/proc/self/fd/N"), so
// that ffmpeg reads and writes exactly the files that were checked, whatever their names lead to
// by then; the output is filled as a hidden scratch file and renamed to its name only when done.
// ffmpeg may read a played file only with readers of single files ("-format_whitelist"), so a
// playlist or a list of files in the project cannot lead it to files that were never checked.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "corvalen/errors.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {

struct OpenProject;
namespace process {
class ExitStatus;
}

// What the picture track shows during one scene.
class Shot {
 public:
  // Black.
  struct Blank {
    friend bool operator==(const Blank&, const Blank&) = default;
  };
  struct Picture {
    std::string path;  // as the timeline holds it
    friend bool operator==(const Picture&, const Picture&) = default;
  };
  struct Video {
    std::string path;  // as the timeline holds it
    double trim_start = 0.0;
    friend bool operator==(const Video&, const Video&) = default;
  };
  using Kind = std::variant<Blank, Picture, Video>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> Shot(K&& k) : kind_(std::forward<K>(k)) {}

  [[nodiscard]] const Kind& kind() const { return kind_; }
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }

  friend bool operator==(const Shot&, const Shot&) = default;

 private:
  Kind kind_;
};

// A shot with its scene's start and playing duration, in seconds.
struct PlacedShot {
  Shot shot;
  double start = 0.0;
  double duration = 0.0;

  friend bool operator==(const PlacedShot&, const PlacedShot&) = default;
};

// Why an export did not start or failed.
class ExportError {
 public:
  struct NoFfmpeg {
    friend bool operator==(const NoFfmpeg&, const NoFfmpeg&) = default;
  };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct Project {
    ProjectError error;
    friend bool operator==(const Project&, const Project&) = default;
  };
  // ffmpeg, or the work around it, failed; the text says how.
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using Kind = std::variant<NoFfmpeg, Empty, Project, Failed>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> ExportError(K&& k) : kind_(std::forward<K>(k)) {}

  [[nodiscard]] const Kind& kind() const { return kind_; }
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }
  // The text shown to the user and to agents.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const ExportError&, const ExportError&) = default;

 private:
  Kind kind_;
};

namespace export_ {

// The fixed output format.
inline constexpr int width = 1920;
inline constexpr int height = 1080;
inline constexpr int frame_rate = 30;
inline constexpr int sample_rate = 48000;

// One shot per scene that lasts longer than nothing, in scene order, without gaps.
std::vector<PlacedShot> shots(const SharedList<Scene>& scenes);

// The sum of the scenes' playing durations, never below 0.
double total_length(const SharedList<Scene>& scenes);

// The absolute path by which ffmpeg opens a path that plays, as the timeline holds it: its
// on-disk path (the file system's bytes) or the path of a descriptor handed to ffmpeg.
using OnDisk = std::function<std::string(std::string_view path)>;
// Whether a video, named as the timeline holds it, has sound.
using Sounds = std::function<bool(std::string_view path)>;

// The render's argument list without the output path. Refused with `ExportError::Failed` when
// `on_disk` answers a path that is not absolute (or holds a NUL byte), and with
// `ExportError::Empty` when no scene lasts longer than nothing.
std::expected<std::vector<std::string>, ExportError> ffmpeg_args(const SharedList<Scene>& scenes,
                                                                 const OnDisk& on_disk,
                                                                 const Sounds& sounds);

// `ffmpeg_args` followed by the output's format, MP4, and its path, which must be absolute too.
std::expected<std::vector<std::string>, ExportError> render_args(const SharedList<Scene>& scenes,
                                                                 const OnDisk& on_disk,
                                                                 const Sounds& sounds,
                                                                 std::string_view output);

// The arguments of the probe that succeeds exactly when the video has an audio stream; nothing
// when the path is not absolute, which counts as silent.
std::optional<std::vector<std::string>> probe_args(std::string_view video);

// Where an export of a timeline folder goes: the "Exports" folder beside it and the folder's own
// name with ".mp4" (".mp4" for the project folder itself). Project paths.
struct OutputPlace {
  std::string folder;
  std::string file_name;

  friend bool operator==(const OutputPlace&, const OutputPlace&) = default;
};
OutputPlace output_place(std::string_view timeline_folder);

// The failure when every numbered name of `file_name` was taken.
ExportError no_free_name(std::string_view file_name);

// The fraction done that one line of ffmpeg's "-progress" output reports for a timeline of
// `total` seconds, if the line reports the time reached.
std::optional<double> progress(std::string_view line, double total);

// The lines of a text split at "\n", each without a final "\r"; a final "\n" ends the last line
// rather than starting an empty one.
std::vector<std::string_view> lines(std::string_view text);

// Why ffmpeg failed, from its error output and how it ended: the last 4 lines of the output joined
// with single spaces, or the exit status in words when that is empty.
std::string failure_text(std::string_view error_output, const process::ExitStatus& status);

// Receives the fraction of the timeline rendered so far, from 0 to 1.
using Progress = std::function<void(double fraction)>;
// Where ffmpeg is, if anywhere.
using FindFfmpeg = std::function<std::optional<std::filesystem::path>()>;

// `programs::find` with the override variable "CORVALEN_FFMPEG" and the name "ffmpeg".
std::optional<std::filesystem::path> find_ffmpeg();

// Renders the timeline at `timeline` (its folder or its "metadata.json") to a new MP4 file in the
// "Exports" folder beside the timeline folder and answers the file's project path. Blocks until
// ffmpeg ends, calling `progress` on the calling thread as ffmpeg reports it and once more with 1
// at the end. Takes no project lock: the timeline is read once, at the start. The output's name is
// reserved by an empty file from the start; the finished video replaces it. A failure leaves
// neither the output file nor an "Exports" folder that the export made.
std::expected<std::string, ExportError> export_timeline(const OpenProject& open,
                                                        std::string_view timeline,
                                                        const Progress& progress);
// The same with ffmpeg found by `find`.
std::expected<std::string, ExportError> export_timeline(const OpenProject& open,
                                                        std::string_view timeline,
                                                        const Progress& progress,
                                                        const FindFfmpeg& find);

}  // namespace export_

}  // namespace corvalen
