/*
 * Turns a timeline's scenes into the argument list of one ffmpeg run, and reads back what that run
 * prints. The scenes first become consecutive shots with start times. Each shot then adds an input
 * and a video chain to a Graph, sounds add inputs and delayed audio chains, and the joined chains
 * become a single filter graph with one video and one audio output. Input numbers follow the order
 * in which inputs are added, so every input has to go through the Graph and the output options
 * come after the last one. The remaining functions build a check for an audio stream, choose where
 * the export goes, and turn ffmpeg's output into a progress fraction or an error text.
 */
#include "corvalen/export.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "corvalen/paths.hpp"
#include "corvalen/play.hpp"
#include "corvalen/process.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

std::string ExportError::message() const {
  struct Visit {
    std::string operator()(const NoFfmpeg&) const {
      return "exporting needs ffmpeg, which was not found. Install it (`brew install ffmpeg` on a "
             "Mac, `winget install ffmpeg` on Windows) and export again";
    }
    std::string operator()(const Empty&) const {
      return "the timeline is empty, so there is nothing to export";
    }
    std::string operator()(const Project& p) const { return p.error.message(); }
    std::string operator()(const Failed& f) const {
      return "ffmpeg could not export the timeline: " + f.text;
    }
  };
  // std::visit needs an overload in Visit for each kind of error, so a kind added without one does
  // not compile.
  return std::visit(Visit{}, kind_);
}

namespace export_ {

namespace {

// Seconds with exactly three decimals, below 0 raised to 0. Written without the process locale.
std::string seconds(double value) {
  // Written as a negated test so that NaN, for which every comparison is false, also becomes 0.
  if (!(value > 0.0)) {
    value = 0.0;
  }
  // Room for the longest double in fixed notation.
  std::array<char, 512> buffer{};
  // Rounds to the third decimal and keeps trailing zeros: 1.5 gives "1.500".
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, 3);
  return ec == std::errc{} ? std::string(buffer.data(), end) : std::string("0.000");
}

std::string integer(std::int64_t value) {
  // The longest 64-bit value, the lowest negative one, takes 20 characters, so 24 always suffice.
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), ec == std::errc{} ? end : buffer.data());
}

// A time in seconds as whole milliseconds, halves away from zero, below 0 raised to 0; clamped
// before the conversion so that no value can overflow it.
std::int64_t milliseconds(double time) {
  // For example, 0.0625 s scales to 62.5 and rounds to 63.
  const double scaled = std::round(time * 1000.0);
  // NaN also ends here, as it is not greater than 0.
  if (!(scaled > 0.0)) {
    return 0;
  }
  // 2^63: the first double past the largest 64-bit integer.
  constexpr double limit = 9223372036854775808.0;
  if (scaled >= limit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(scaled);
}

bool usable_on_disk(std::string_view path) {
  // A leading slash keeps ffmpeg from taking the path for an option or a protocol such as "http:".
  // A NUL byte would end the argument early, as program arguments are C strings, and name another
  // file.
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

// Picture types that ffmpeg reads with its image-sequence reader, which takes "%" in a file name
// as the start of a frame-number pattern. gif, avif and heic have readers of their own.
bool read_as_sequence(std::string_view path) {
  const std::string ext = paths::extension(path);
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "bmp" || ext == "svg" ||
         ext == "webp";
}

// The readers ffmpeg may choose for a played file: each reads its own file and nothing else. A
// file that names others, as a playlist or a concat list does, would lead ffmpeg to files that
// were never checked, so no reader of such files is among them.
constexpr std::string_view own_file_readers =
    "mov,matroska,avi,mpegts,mpeg,flv,asf,mp3,wav,w64,aiff,caf,flac,ogg,aac,gif,apng,mjpeg,image2,"
    "png_pipe,jpeg_pipe,bmp_pipe,webp_pipe,svg_pipe,tiff_pipe";

// Scales into the frame keeping the aspect ratio and centres on black.
std::string fit_filter() {
  return fmt::format(
      "scale={0}:{1}:force_original_aspect_ratio=decrease,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2:"
      "color=black,setsar=1,fps={2},format=yuv420p",
      width, height, frame_rate);
}

// The inputs and filter chains of one render, in the order they are added.
class Graph {
 public:
  // Keeps a reference, so `args` must outlive the graph. While inputs are still being added, no
  // "-i" may be put into it any other way, or the numbers handed out here would no longer match
  // ffmpeg's.
  explicit Graph(std::vector<std::string>& args) : args_(args) {}

  // Returns the number by which filter chains refer to this input, counted from 0 as ffmpeg counts
  // them.
  std::size_t add_input(std::vector<std::string> options, std::string source) {
    for (std::string& option : options) {
      args_.push_back(std::move(option));
    }
    // ffmpeg applies options to the next file named, so an input's own options have to stand
    // before its "-i".
    args_.push_back("-i");
    args_.push_back(std::move(source));
    return inputs_++;
  }

  // A played file, which ffmpeg reads with one of `own_file_readers`.
  std::size_t add_file(std::vector<std::string> options, std::string source) {
    options.insert(options.end(), {"-format_whitelist", std::string(own_file_readers)});
    return add_input(std::move(options), std::move(source));
  }

  // Adds a chain that cuts the input's first audio stream to `duration`, restarts its timestamps
  // at 0 and then puts silence before it on all channels. A 3-second sound starting at 1.5 s gets
  // atrim=duration=3.000 and adelay=delays=1500. The cut comes before the delay; the other way
  // round, the silence would use up part of the duration.
  void add_sound(std::size_t input, const std::string& duration, std::int64_t delay_ms) {
    const std::string label = fmt::format("[a{}]", sounds_++);
    chains_.push_back(
        fmt::format("[{}:a:0]aresample={},aformat=channel_layouts=stereo,atrim=duration={},"
                    "asetpts=PTS-STARTPTS,adelay=delays={}:all=1{}",
                    input, sample_rate, duration, integer(delay_ms), label));
    // Collected in order without separators, as in "[a0][a1]", which is how amix takes its input
    // labels.
    sound_labels_ += label;
  }

  void add_chain(std::string chain) { chains_.push_back(std::move(chain)); }

  [[nodiscard]] std::size_t sounds() const { return sounds_; }
  [[nodiscard]] const std::string& sound_labels() const { return sound_labels_; }
  // A semicolon separates chains in an ffmpeg filter graph, while commas separate the filters
  // within one chain.
  [[nodiscard]] std::string joined() const {
    std::string out;
    for (const std::string& chain : chains_) {
      if (!out.empty()) {
        out += ';';
      }
      out += chain;
    }
    return out;
  }

 private:
  std::vector<std::string>& args_;
  std::vector<std::string> chains_;
  std::string sound_labels_;
  std::size_t inputs_ = 0;
  std::size_t sounds_ = 0;
};

ExportError not_on_disk(std::string_view path) {
  return ExportError::Failed{fmt::format("\"{}\" has no absolute path on disk", path)};
}

}  // namespace

// Lays the scenes end to end. Durations of 2, 0 and 3 seconds give two shots, starting at 0 and 2;
// the scene without length gets no shot, as it would have no frames to show.
std::vector<PlacedShot> shots(const SharedList<Scene>& scenes) {
  std::vector<PlacedShot> out;
  double start = 0.0;
  for (const Scene& scene : scenes) {
    const double duration = playing_duration(scene);
    if (duration > 0.0) {
      const Part* part = visual_part(scene);
      if (part == nullptr) {
        out.push_back({Shot::Blank{}, start, duration});
      } else {
        // The result is dereferenced directly, so a part returned by visual_part must have a
        // selected option.
        const std::string& path = selected_option(*part)->path;
        if (MediaKind::of(path) == MediaKind::Image) {
          out.push_back({Shot::Picture{path}, start, duration});
        } else {
          // Whatever is not an image is treated as video, played from its trim point or from the
          // beginning when it has none.
          out.push_back({Shot::Video{path, part->trim_start.value_or(0.0)}, start, duration});
        }
      }
    }
    start += duration;
  }
  return out;
}

double total_length(const SharedList<Scene>& scenes) {
  double total = 0.0;
  for (const Scene& scene : scenes) {
    total += playing_duration(scene);
  }
  return total;
}

// Builds everything except the output: the list ends with "-y", and the caller appends the output
// format and path. The first file without a usable path on disk ends the work with an error, and
// no partial list is returned.
std::expected<std::vector<std::string>, ExportError> ffmpeg_args(const SharedList<Scene>& scenes,
                                                                 const OnDisk& on_disk,
                                                                 const Sounds& sounds) {
  const std::vector<PlacedShot> placed = shots(scenes);
  if (placed.empty()) {
    return std::unexpected(ExportError::Empty{});
  }
  // Progress goes to standard output as key=value lines, the form that `progress` parses, while
  // the log level leaves only errors for the error output.
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error",
                                "-nostats",     "-progress", "pipe:1"};
  Graph graph(args);
  const std::string fit = fit_filter();
  std::string video_labels;

  for (std::size_t n = 0; n < placed.size(); ++n) {
    const PlacedShot& shot = placed[n];
    const std::string d = seconds(shot.duration);
    // Repeats the last frame for up to the shot's whole length, and the trim added below cuts the
    // excess. A 2-second video in a 5-second shot grows to 7 seconds and is cut to 5; a still
    // picture grows from its single frame the same way. A shorter segment would make every later
    // shot appear early against its sound.
    const std::string padded = fit + ",tpad=stop_mode=clone:stop_duration=" + d;
    std::size_t input = 0;
    std::string chain;
    if (shot.shot.is<Shot::Blank>()) {
      // A generated source goes through add_input, because the whitelist that add_file sets does
      // not include lavfi.
      input = graph.add_input({"-f", "lavfi"}, fmt::format("color=c=black:s={}x{}:r={}:d={}", width,
                                                           height, frame_rate, d));
      chain = "format=yuv420p,setsar=1";
    } else if (const auto* picture = std::get_if<Shot::Picture>(&shot.shot.kind())) {
      std::string source = on_disk(picture->path);
      if (!usable_on_disk(source)) {
        return std::unexpected(not_on_disk(picture->path));
      }
      std::vector<std::string> options;
      const std::string ext = paths::extension(picture->path);
      if (ext == "gif") {
        // The loop is endless, so that a short animation fills the shot, and "-t" bounds how much
        // of it is read.
        options = {"-stream_loop", "-1", "-t", d};
      } else if (ext == "svg") {
        // ffmpeg knows an SVG picture by its name, and a handed descriptor's path has no
        // extension.
        options = {"-f", "svg_pipe"};
      } else if (source.find('%') != std::string::npos && read_as_sequence(source)) {
        // Read this one file, never other files whose names fit "%" as a pattern.
        options = {"-f", "image2", "-pattern_type", "none"};
      }
      input = graph.add_file(std::move(options), std::move(source));
      chain = padded;
    } else {
      // Only Blank and Picture were ruled out above, so a new kind of shot needs its own branch;
      // here std::get would throw for it.
      const auto& video = std::get<Shot::Video>(shot.shot.kind());
      std::string source = on_disk(video.path);
      if (!usable_on_disk(source)) {
        return std::unexpected(not_on_disk(video.path));
      }
      // Both options precede the input and so limit what is read: a trim start of 1.5 with a
      // duration of 4 reads from 1.5 s to 5.5 s of the file.
      input = graph.add_file({"-ss", seconds(video.trim_start), "-t", d}, std::move(source));
      // A chain that names the audio stream of a file without one makes ffmpeg reject the whole
      // graph, so the caller is asked first.
      if (sounds(video.path)) {
        graph.add_sound(input, d, milliseconds(shot.start));
      }
      chain = padded;
    }
    const std::string label = fmt::format("[v{}]", n);
    graph.add_chain(
        fmt::format("[{}:v]{},trim=duration={},setpts=PTS-STARTPTS{}", input, chain, d, label));
    video_labels += label;
  }
  // Joins the segments in label order. The count must equal the number of labels, and it is at
  // least 1 because an empty list of shots returned earlier.
  graph.add_chain(fmt::format("{}concat=n={}:v=1:a=0[video]", video_labels, placed.size()));

  for (const Clip& clip : Timeline::play(scenes)) {
    // Visual clips already have their input, and their sound if any, from the loop over the shots;
    // adding them here would play that sound twice.
    if (clip.visual) {
      continue;
    }
    std::string source = on_disk(clip.path);
    if (!usable_on_disk(source)) {
      return std::unexpected(not_on_disk(clip.path));
    }
    const std::string d = seconds(clip.duration);
    const std::size_t input =
        graph.add_file({"-ss", seconds(clip.trim_start), "-t", d}, std::move(source));
    graph.add_sound(input, d, milliseconds(clip.start));
  }

  const std::string total = seconds(total_length(scenes));
  if (graph.sounds() > 0) {
    // normalize=0 keeps each sound at its own level instead of lowering all of them as more are
    // mixed. apad then adds endless silence and atrim cuts it at the total, so the audio lasts as
    // long as the timeline even when the last sound ends early.
    graph.add_chain(
        fmt::format("{}amix=inputs={}:normalize=0:duration=longest,apad,atrim=duration={}[audio]",
                    graph.sound_labels(), graph.sounds(), total));
  } else {
    // A timeline without sound gets a silent track, so the "[audio]" label mapped below always
    // exists.
    const std::size_t input =
        graph.add_input({"-f", "lavfi"}, fmt::format("anullsrc=r={}:cl=stereo", sample_rate));
    graph.add_chain(fmt::format("[{}:a]atrim=duration={}[audio]", input, total));
  }

  const std::string filters = graph.joined();
  // These follow the last input and therefore apply to the output, including "-t". "+faststart"
  // moves the file's index to its front, so playback can begin before the whole file has loaded,
  // and "-y" overwrites an existing output without asking.
  args.insert(args.end(), {"-filter_complex",
                           filters,
                           "-map",
                           "[video]",
                           "-map",
                           "[audio]",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "veryfast",
                           "-crf",
                           "20",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:a",
                           "aac",
                           "-b:a",
                           "192k",
                           "-movflags",
                           "+faststart",
                           "-t",
                           total,
                           "-y"});
  return args;
}

std::expected<std::vector<std::string>, ExportError> render_args(const SharedList<Scene>& scenes,
                                                                 const OnDisk& on_disk,
                                                                 const Sounds& sounds,
                                                                 std::string_view output) {
  if (!usable_on_disk(output)) {
    return std::unexpected(ExportError::Failed{"the output file has no absolute path on disk"});
  }
  auto args = ffmpeg_args(scenes, on_disk, sounds);
  if (args) {
    // Named, as the output's own name may have no extension to tell it by.
    args->insert(args->end(), {"-f", "mp4", std::string(output)});
  }
  return args;
}

// Asks for the first audio stream and copies none of it to a null output. Mapping a stream that is
// not there is an error in ffmpeg, so the exit status tells whether the file has sound, without
// decoding anything.
std::optional<std::vector<std::string>> probe_args(std::string_view video) {
  if (!usable_on_disk(video)) {
    return std::nullopt;
  }
  return std::vector<std::string>{"-hide_banner",
                                  "-loglevel",
                                  "quiet",
                                  "-nostdin",
                                  "-format_whitelist",
                                  std::string(own_file_readers),
                                  "-i",
                                  std::string(video),
                                  "-map",
                                  "0:a:0",
                                  "-c",
                                  "copy",
                                  "-t",
                                  "0",
                                  "-f",
                                  "null",
                                  "-"};
}

// Places the export in an "Exports" folder beside the timeline's own: "a/b/cut" gives
// "a/b/Exports" and "cut.mp4", and a plain "cut" gives "Exports" and "cut.mp4".
OutputPlace output_place(std::string_view timeline_folder) {
  const std::size_t slash = timeline_folder.rfind('/');
  if (slash == std::string_view::npos) {
    return {"Exports", std::string(timeline_folder) + ".mp4"};
  }
  return {std::string(timeline_folder.substr(0, slash)) + "/Exports",
          std::string(timeline_folder.substr(slash + 1)) + ".mp4"};
}

ExportError no_free_name(std::string_view file_name) {
  return ExportError::Failed{fmt::format("no free name for \"{}\" in Exports", file_name)};
}

std::optional<double> progress(std::string_view line, double total) {
  // Both keys are 12 characters long and both carry microseconds, since ffmpeg's "out_time_ms" is
  // not in milliseconds despite its name.
  if (line.size() < 12 || !(line.starts_with("out_time_us=") || line.starts_with("out_time_ms="))) {
    return std::nullopt;
  }
  const std::string value = text::trim_white_space(line.substr(12));
  const char* first = value.data();
  const char* last = value.data() + value.size();
  // std::from_chars does not accept a leading plus sign.
  if (first != last && *first == '+') {
    ++first;
  }
  double microseconds = 0.0;
  const auto [end, ec] = std::from_chars(first, last, microseconds);
  // The whole value must be a number, so "N/A", which ffmpeg prints before it has a time, gives
  // nothing.
  if (ec != std::errc{} || end != last || first == last) {
    return std::nullopt;
  }
  // "out_time_us=2500000" with a total of 10 gives 0.25. A time of 0 over a total of 0 is NaN and
  // gives nothing, while a positive time over 0 is infinite and is clamped to 1.
  const double fraction = microseconds / 1000000.0 / total;
  if (std::isnan(fraction)) {
    return std::nullopt;
  }
  return std::clamp(fraction, 0.0, 1.0);
}

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": the final
// newline adds no empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    out.push_back(line);
    if (newline == std::string_view::npos) {
      break;
    }
    text.remove_prefix(newline + 1);
  }
  return out;
}

std::string failure_text(std::string_view error_output, const process::ExitStatus& status) {
  const std::vector<std::string_view> all = lines(error_output);
  // Keeps the last four lines: with six, it starts at index 2.
  const std::size_t first = all.size() > 4 ? all.size() - 4 : 0;
  std::string text;
  for (std::size_t i = first; i < all.size(); ++i) {
    if (i > first) {
      text += ' ';
    }
    text += all[i];
  }
  // When ffmpeg printed nothing, the exit status is described instead, so that the message still
  // has a reason.
  return text.empty() ? status.describe() : text;
}

}  // namespace export_

}  // namespace corvalen
