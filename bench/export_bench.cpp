// An export of a 60-second timeline of ten scenes (pictures, a video with sound, narration in
// every scene and music carried through all of them) beside the same ffmpeg command run
// directly, alternating in one run. The counter "ratio" is the export's time over ffmpeg's own
// (what the checks and opening of the files, the probe, the reservation, the progress reading and
// the flush of the finished output add), "min_ratio" and "median_ratio" the least and the median
// of the pairs' ratios.

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "corvalen/export.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/process.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// Times export_timeline against a bare ffmpeg process doing the same render. FilmProject generates
// the media, builds the timeline and saves it in a scratch project before timing starts, and
// direct_args turns that same timeline into ffmpeg arguments. An iteration times one export and
// one direct run, keeps their quotient and deletes the exported file. Setup failures and a failed
// direct run surface as exceptions, while a failed export skips the benchmark.
constexpr int scene_count = 10;
// Ten scenes of 6 seconds make the 60 seconds that music.wav lasts, and clip.mp4 fills one scene
// exactly. The ffmpeg sources below spell those lengths out, so they must change together with
// this.
constexpr double scene_length = 6.0;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvalen-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and afterwards
    // pattern holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = fs::canonical(pattern);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

process::Captured run(const fs::path& program, std::vector<std::string> args) {
  auto ran = process::run({.program = program,
                           .args = std::move(args),
                           .working_folder = std::nullopt,
                           .environment = {},
                           .input = process::Input::Null,
                           .output = process::Output::Pipe,
                           .error = process::Output::Pipe});
  if (!ran) {
    throw std::runtime_error(ran.error().message);
  }
  if (!ran->status.success()) {
    throw std::runtime_error(ran->error);
  }
  return std::move(*ran);
}

// A continuing part gets neither options nor a selection, and its path is ignored. Scene 2's
// music, for example, is part-6 with continues set and no option, while scene 1's is part-3 with
// option-3 selected.
Part part(int id, std::string name, std::string path, bool continues = false) {
  Part p{.id = fmt::format("part-{}", id), .name = std::move(name), .continues = continues};
  if (!continues) {
    p.options = {MediaOption{.id = fmt::format("option-{}", id), .path = std::move(path)}};
    p.selected_option_id = p.options.front().id;
  }
  return p;
}

// The project with its media, made once with ffmpeg's own sources at 1280x720.
struct FilmProject {
  // Declared first so that it is destroyed last, after the open project that lives inside it.
  ScratchFolder folder;
  fs::path ffmpeg;
  OpenProject open;
  Timeline timeline;

  FilmProject() : ffmpeg(export_::find_ffmpeg().value()) {
    const fs::path media = folder.path() / "Film" / "media";
    fs::create_directories(media);
    const auto make = [&](std::string_view name, std::vector<std::string> args) {
      // ffmpeg applies options to the file that follows them, so the general flags go in front and
      // the output path last, behind output options such as -frames:v 1.
      args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
      args.push_back((media / name).string());
      run(ffmpeg, std::move(args));
    };
    for (int p = 1; p <= 3; ++p) {
      make(fmt::format("picture-{}.png", p),
           {"-f", "lavfi", "-i", fmt::format("testsrc2=s=1280x720:r=1:d=1,hue=h={}", p * 90),
            "-frames:v", "1"});
    }
    make("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=6", "-f", "lavfi", "-i",
                      "sine=frequency=330:duration=6", "-c:v", "libx264", "-preset", "veryfast",
                      "-c:a", "aac", "-shortest"});
    make("music.wav", {"-f", "lavfi", "-i", "sine=frequency=220:duration=60"});
    // The tones run from 420 to 600 Hz, and at 5 seconds each narration ends one second before its
    // scene does.
    for (int s = 1; s <= scene_count; ++s) {
      make(fmt::format("narration-{}.wav", s),
           {"-f", "lavfi", "-i", fmt::format("sine=frequency={}:duration=5", 400 + 20 * s)});
    }

    timeline.id = "timeline-0badcafe";
    int id = 0;
    for (int s = 1; s <= scene_count; ++s) {
      Scene scene{.id = fmt::format("scene-{}", s), .duration = scene_length};
      // Scene 5 shows the clip; the others rotate through the pictures, so scenes 1, 2 and 3 take
      // pictures 2, 3 and 1.
      const std::string visual =
          s == 5 ? "Film/media/clip.mp4" : fmt::format("Film/media/picture-{}.png", 1 + s % 3);
      scene.parts.push_back(part(++id, "Visuals", visual));
      scene.parts.push_back(part(++id, "Narration", fmt::format("Film/media/narration-{}.wav", s)));
      scene.parts.push_back(part(++id, "Music", "Film/media/music.wav", s > 1));
      timeline.scenes.push_back(std::move(scene));
    }
    // The export is later given just this project and the name "Film", so it depends on the
    // timeline saved here, while direct_args reads the one in memory. Changing the timeline after
    // the save would make the two runs render different films.
    open = OpenProject::open(folder.path()).value();
    (void)open.project->create_folders("Film").value();
    (void)Project::save_timeline(open.project->store(), "Film", timeline).value();
  }

  // The render's arguments as the export builds them, writing to `output`.
  [[nodiscard]] std::vector<std::string> direct_args(const fs::path& output) const {
    // The first callback makes a project path absolute. The second is true for clip.mp4 alone, the
    // one visual generated with sound, and must follow if that file is renamed.
    return export_::render_args(
               timeline.scenes,
               [&](std::string_view path) { return (folder.path() / path).string(); },
               [](std::string_view path) { return path == "Film/media/clip.mp4"; }, output.string())
        .value();
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExportBesideDirectFfmpeg(benchmark::State& state) {
  const FilmProject film;
  const fs::path direct_output = film.folder.path() / "direct.mp4";
  const std::vector<std::string> args = film.direct_args(direct_output);
  double export_total = 0;
  double direct_total = 0;
  std::vector<double> ratios;
  bool direct_first = false;
  for (auto _ : state) {
    // Each goes first every other time, so neither gains from the other's warm caches.
    const auto direct = [&] {
      const auto start = std::chrono::steady_clock::now();
      run(film.ffmpeg, args);
      return seconds_since(start);
    };
    const double early_direct_time = direct_first ? direct() : 0.0;
    const auto start = std::chrono::steady_clock::now();
    auto exported = export_::export_timeline(
        film.open, "Film", [](double fraction) { benchmark::DoNotOptimize(fraction); });
    const double export_time = seconds_since(start);
    if (!exported) {
      state.SkipWithError(exported.error().message().c_str());
      break;
    }
    const double direct_time = direct_first ? early_direct_time : direct();
    direct_first = !direct_first;

    ratios.push_back(export_time / direct_time);
    export_total += export_time;
    direct_total += direct_time;
    state.SetIterationTime(export_time);
    fs::remove(film.folder.path() / *exported);
  }
  state.counters["export_s"] = export_total / static_cast<double>(state.iterations());
  state.counters["direct_s"] = direct_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = direct_total > 0 ? export_total / direct_total : 0;
  // The pairs' own ratios are steadier than the totals on a machine that is busy meanwhile.
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["min_ratio"] = ratios.front();
    const std::size_t middle = ratios.size() / 2;
    state.counters["median_ratio"] =
        ratios.size() % 2 == 1 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
  }
}
BENCHMARK(BM_ExportBesideDirectFfmpeg)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(6);

}  // namespace
}  // namespace corvalen
