// One timeline edit on a timeline of 500 scenes (load, apply, atomic write, undo snapshot) beside
// the plain cost of writing the same bytes through a temporary file and a rename (with and
// without a flush to disk before the rename), and the memory that a full undo history of that
// timeline holds. An edit of a file that the last edit wrote need not parse it; one of a file
// changed by something else since must read what changed.

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "corvalen/disk.hpp"
#include "corvalen/project.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

constexpr int scene_count = 500;

// A timeline as agents build them: every scene with a title, a script line, notes and three
// parts, the visuals with three generated options, narration and music with one each.
Timeline big_timeline() {
  Timeline timeline{.id = "timeline-0badcafe"};
  int part = 0;
  int option = 0;
  for (int s = 1; s <= scene_count; ++s) {
    Scene scene{
        .id = fmt::format("scene-{}", s),
        .title = fmt::format("Scene {}: the harbour at dawn", s),
        .script =
            "The boats come in one by one while the town is still asleep, and the gulls "
            "follow them home.",
        .notes = "Slow push-in, warm light, mist over the water.",
        .duration = 4.5,
    };
    for (const auto& [name, options] :
         {std::pair{"Visuals", 3}, std::pair{"Narration", 1}, std::pair{"Music", 1}}) {
      Part p{.id = fmt::format("part-{}", ++part), .name = name};
      for (int o = 0; o < options; ++o) {
        ++option;
        p.options.push_back({
            .id = fmt::format("option-{}", option),
            .path = fmt::format("Film/media/{}/shot-{}.mp4", p.id, option),
            .label = fmt::format("Take {}", o + 1),
            .prompt = "A fishing harbour at dawn, mist on the water, boats returning, cinematic, "
                      "35mm, soft warm light",
            .model = "video-model-2",
        });
      }
      scene.parts.push_back(std::move(p));
    }
    timeline.scenes.push_back(std::move(scene));
  }
  timeline.normalize();
  return timeline;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvalen-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A project holding the big timeline in the folder "Film".
struct FilmProject {
  TempFolder folder;
  Project project{DiskStore::open(folder.path()).value(), "bench"};
  std::string film;

  FilmProject() {
    film = project.create_timeline("", "Film").value();
    Timeline timeline = big_timeline();
    timeline.id = project.load_timeline(film)->id;
    (void)Project::save_timeline(project.store(), film, timeline).value();
  }
};

// Moves the selection of the first scene's visuals one option on: always a change, so every edit
// takes its snapshot.
TimelineOp step_visuals() {
  return TimelineOp::StepOption{.part_id = "part-1", .delta = 1};
}

void BM_TimelineEdit(benchmark::State& state) {
  FilmProject film;
  for (auto _ : state) {
    auto edited = film.project.edit_timeline(film.film, step_visuals());
    if (!edited) {
      state.SkipWithError(edited.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(edited);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(big_timeline().to_json().size()));
}
BENCHMARK(BM_TimelineEdit)->Unit(benchmark::kMicrosecond);

// What something else changes in the file between two edits: a letter of the first scene's
// title; that and one of the last scene's (the scenes between are read again too); or a space
// before the whole text, so that all of it must be parsed.
enum class OutsideChange { first_scene, first_and_last_scene, whole_file };

void edit_after_outside_change(benchmark::State& state, OutsideChange change) {
  FilmProject film;
  const std::string file = film.film + "/metadata.json";
  std::string outside = film.project.store().read(file).value();
  const std::size_t first = outside.find("the harbour");
  const std::size_t last = outside.rfind("the harbour");
  for (auto _ : state) {
    state.PauseTiming();
    // Changed back and forth, so the bytes always differ from those the last edit wrote (which
    // differ from the file before in the first scene, whose selection it moved on).
    switch (change) {
      case OutsideChange::first_scene:
        outside[first] ^= 0x20;
        break;
      case OutsideChange::first_and_last_scene:
        outside[first] ^= 0x20;
        outside[last] ^= 0x20;
        break;
      case OutsideChange::whole_file:
        if (outside.front() == ' ') {
          outside.erase(outside.begin());
        } else {
          outside.insert(outside.begin(), ' ');
        }
        break;
    }
    if (!film.project.store().write(file, outside)) {
      state.SkipWithError("the outside write failed");
      break;
    }
    state.ResumeTiming();
    auto edited = film.project.edit_timeline(film.film, step_visuals());
    if (!edited) {
      state.SkipWithError(edited.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(edited);
  }
}

void BM_TimelineEditOfAChangedFile(benchmark::State& state) {
  edit_after_outside_change(state, OutsideChange::first_scene);
}
BENCHMARK(BM_TimelineEditOfAChangedFile)->Unit(benchmark::kMicrosecond);

void BM_TimelineEditOfAFileChangedAtBothEnds(benchmark::State& state) {
  edit_after_outside_change(state, OutsideChange::first_and_last_scene);
}
BENCHMARK(BM_TimelineEditOfAFileChangedAtBothEnds)->Unit(benchmark::kMicrosecond);

void BM_TimelineEditOfAFileChangedWhole(benchmark::State& state) {
  edit_after_outside_change(state, OutsideChange::whole_file);
}
BENCHMARK(BM_TimelineEditOfAFileChangedWhole)->Unit(benchmark::kMicrosecond);

void BM_TimelineLoad(benchmark::State& state) {
  FilmProject film;
  for (auto _ : state) {
    benchmark::DoNotOptimize(film.project.load_timeline(film.film));
  }
}
BENCHMARK(BM_TimelineLoad)->Unit(benchmark::kMicrosecond);

// The same bytes written to a temporary file beside the target and renamed over it; `synced`
// flushes the file to disk before the rename, as a store that survives a crash must.
void plain_atomic_write(benchmark::State& state, bool synced) {
  TempFolder folder;
  const std::string bytes = big_timeline().to_json();
  const std::string target = (folder.path() / "metadata.json").string();
  const std::string temp = (folder.path() / ".metadata.json.tmp").string();
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (fd < 0 || done != bytes.size() || (synced && ::fsync(fd) != 0) || ::close(fd) != 0 ||
        ::rename(temp.c_str(), target.c_str()) != 0) {
      state.SkipWithError("the plain write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

void BM_PlainAtomicWrite(benchmark::State& state) {
  plain_atomic_write(state, false);
}
BENCHMARK(BM_PlainAtomicWrite)->Unit(benchmark::kMicrosecond);

void BM_PlainAtomicWriteSynced(benchmark::State& state) {
  plain_atomic_write(state, true);
}
BENCHMARK(BM_PlainAtomicWriteSynced)->Unit(benchmark::kMicrosecond);

// The steps of an edit on their own, to show where its time goes.
void BM_StoreWrite(benchmark::State& state) {
  FilmProject film;
  const std::string bytes = film.project.store().read(film.film + "/metadata.json").value();
  for (auto _ : state) {
    if (!film.project.store().write(film.film + "/metadata.json", bytes)) {
      state.SkipWithError("the store write failed");
      break;
    }
  }
}
BENCHMARK(BM_StoreWrite)->Unit(benchmark::kMicrosecond);

void BM_FindTimelineFolder(benchmark::State& state) {
  FilmProject film;
  for (auto _ : state) {
    benchmark::DoNotOptimize(film.project.timeline_folder(film.film));
  }
}
BENCHMARK(BM_FindTimelineFolder)->Unit(benchmark::kMicrosecond);

void BM_TimelineParse(benchmark::State& state) {
  const std::string text = big_timeline().to_json();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Timeline::parse(text));
  }
}
BENCHMARK(BM_TimelineParse)->Unit(benchmark::kMicrosecond);

void BM_TimelineToJson(benchmark::State& state) {
  const Timeline timeline = big_timeline();
  for (auto _ : state) {
    benchmark::DoNotOptimize(timeline.to_json());
  }
}
BENCHMARK(BM_TimelineToJson)->Unit(benchmark::kMicrosecond);

void BM_TimelineCopyAndCompare(benchmark::State& state) {
  const Timeline timeline = big_timeline();
  for (auto _ : state) {
    Timeline copy = timeline;
    benchmark::DoNotOptimize(copy == timeline);
  }
}
BENCHMARK(BM_TimelineCopyAndCompare)->Unit(benchmark::kMicrosecond);

std::size_t heap_in_use() {
  malloc_trim(0);
  return mallinfo2().uordblks;
}

// The process's resident memory now, in bytes.
std::size_t resident_bytes() {
  malloc_trim(0);
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
      resident = 0;
    }
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The heap that a full undo history of the big timeline holds: 100 changing edits, then the
// project's histories are measured by dropping them; beside it the heap one timeline takes.
void BM_HundredSnapshotsMemory(benchmark::State& state) {
  FilmProject film;
  std::size_t held = 0;
  std::size_t one = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < Project::max_undo; ++i) {
      (void)film.project.edit_timeline(film.film, step_visuals()).value();
    }
    const std::size_t with_history = heap_in_use();
    film.project.lock_edits().histories().clear();
    held = with_history - heap_in_use();

    const std::size_t without = heap_in_use();
    auto loaded = std::make_unique<Timeline>(film.project.load_timeline(film.film).value());
    one = heap_in_use() - without;
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["history_bytes"] = static_cast<double>(held);
  state.counters["bytes_per_snapshot"] = static_cast<double>(held) / Project::max_undo;
  state.counters["timeline_bytes"] = static_cast<double>(one);
  state.counters["history_per_timeline"] = static_cast<double>(held) / static_cast<double>(one);
  state.counters["file_bytes"] = static_cast<double>(big_timeline().to_json().size());
}
BENCHMARK(BM_HundredSnapshotsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// A timeline grown to 10,000 scenes one edit at a time, each scene with a title, a script line
// and a part, with its full undo history: the process's resident memory afterwards. Run it on
// its own (--benchmark_filter=Growing) for a figure that no other benchmark inflates.
void BM_GrowingTimelineMemory(benchmark::State& state) {
  constexpr int edits = 10'000;
  std::size_t before = 0;
  std::size_t after = 0;
  for (auto _ : state) {
    FilmProject film;
    Timeline empty{.id = "timeline-0badcafe"};
    (void)Project::save_timeline(film.project.store(), film.film, empty).value();
    before = resident_bytes();
    for (int i = 1; i <= edits; ++i) {
      auto edited = film.project.edit_timeline(
          film.film, TimelineOp::AddScene{
                         .title = fmt::format("Scene {}: the harbour at dawn", i),
                         .script = "The boats come in one by one while the town is still asleep.",
                         .parts = {NewPart{.name = "Visuals"}},
                     });
      if (!edited) {
        state.SkipWithError(edited.error().message().c_str());
        return;
      }
    }
    after = resident_bytes();
  }
  state.counters["resident_bytes"] = static_cast<double>(after);
  state.counters["grown_bytes"] = static_cast<double>(after - before);
}
BENCHMARK(BM_GrowingTimelineMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalen
