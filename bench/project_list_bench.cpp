// The project list over 50 remembered projects of 40 pages each (Markdown pages with component
// blocks, two timelines of 100 scenes each), beside a plain read of the same files' bytes; and the
// folder watcher under a burst of 10,000 files in 100 folders: how many events, how long after the
// last write the event comes, and what the watching costs in CPU beside the same burst unwatched.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/app_host.hpp"
#include "corvalen/watcher.hpp"
#include "recording_shell.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

constexpr int project_count = 50;
constexpr int page_count = 40;
constexpr int scene_count = 100;

void write(const fs::path& path, const std::string& text) {
  // An output stream makes no folders, so without this line the first file of each project would
  // not be written.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string timeline_text(int n) {
  std::string scenes;
  for (int s = 1; s <= scene_count; ++s) {
    // Scene s takes options 2s - 1 and 2s, so no option id repeats within a timeline, and the
    // first of the two is selected: scene 3 holds option-5 and option-6 and selects option-5.
    scenes += fmt::format(
        R"({}{{"id": "scene-{}", "title": "Scene {}", "script": "The boats come in one by one.",
 "duration": 4.5, "parts": [{{"id": "part-{}", "name": "Visuals", "options": [
 {{"id": "option-{}", "path": "media/a{}.png", "prompt": "harbour at dawn"}},
 {{"id": "option-{}", "path": "media/b{}.png"}}], "selectedOptionId": "option-{}"}}]}})",
        s > 1 ? ", " : "", s, s, s, 2 * s - 1, s, 2 * s, s, 2 * s - 1);
  }
  return fmt::format(
      R"({{"type": "timeline", "version": 4, "id": "timeline-0000000{}", "scenes": [{}]}})", n,
      scenes);
}

std::string page_text(int p) {
  return fmt::format(
      "# Page {}\n\nSome words about where the film stands, and what comes next.\n\n"
      "```corvalen\nstatus: Cutting scene {}\nneeds-you:\n- Choose the opening shot\n"
      "spec: Delivery\n- Length: 60 s\n- Format: 16:9\nvideo: ../media/Film1\n```\n\n"
      "More text, a [link](Page{}.md) and a list:\n\n- one\n- two\n",
      p, p, p + 1);
}

// Fifty projects on disk, remembered by an application state over a scratch configuration.
struct Projects {
  testing::TempFolder folder;
  // Built from `folder`, so it must stay declared after it: members are initialized in the order
  // of their declaration.
  fs::path config = folder.path() / "config";
  std::vector<std::string> roots;
  // Every page and timeline file written below, 50 * (40 + 2) = 2,100 paths, so the plain read
  // covers the same files as the list.
  std::vector<fs::path> files;

  Projects() {
    for (int i = 0; i < project_count; ++i) {
      const fs::path root = folder.path() / fmt::format("project-{}", i);
      for (int p = 0; p < page_count; ++p) {
        files.push_back(root / "corvalen" / fmt::format("Page{}.md", p));
        write(files.back(), page_text(p));
      }
      for (int t = 1; t <= 2; ++t) {
        // Film1 is the folder that the pages name as ../media/Film1, seen from their own folder
        // "corvalen".
        files.push_back(root / "media" / fmt::format("Film{}", t) / "metadata.json");
        write(files.back(), timeline_text(t));
      }
      roots.push_back(root.string());
    }
  }
};

Projects& projects() {
  // Made on the first call and shared by both list benchmarks. They call this before their timed
  // loops, so writing the files is not measured.
  static Projects made;
  return made;
}

void BM_ProjectList(benchmark::State& state) {
  Projects& p = projects();
  auto shell = std::make_shared<testing::RecordingShell>();
  AppHost app({.dir = p.config, .shell = shell});
  app.save_roots(p.roots);
  (void)app.projects();  // activity marks made once, as they would be after the first start
  for (auto _ : state) {
    benchmark::DoNotOptimize(app.projects());
  }
}
BENCHMARK(BM_ProjectList)->Unit(benchmark::kMillisecond);

// The plain baseline: every file's bytes read once.
void BM_ProjectListPlainRead(benchmark::State& state) {
  Projects& p = projects();
  // Larger than any of these files, so one read takes a file whole and a second one, returning 0,
  // ends the loop.
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const fs::path& file : p.files) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t got;
      while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
        total += static_cast<std::size_t>(got);
      }
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ProjectListPlainRead)->Unit(benchmark::kMillisecond);

// User and system time of all the process's threads together, so work on a watcher's own thread
// counts too. The figure grows from the start of the process; only the difference of two calls
// means anything.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Writes 10,000 small files into 100 folders as fast as it can; answers when the last one closed.
std::chrono::steady_clock::time_point burst(const fs::path& root) {
  // Under the watched root these folders exist already and nothing changes; under the plain one
  // they are made here.
  for (int f = 0; f < 100; ++f) {
    fs::create_directories(root / fmt::format("folder-{}", f));
  }
  for (int i = 0; i < 10000; ++i) {
    // Neighbouring files land in different folders, 100 in each: file 1234 goes to folder-34.
    const fs::path file = root / fmt::format("folder-{}", i % 100) / fmt::format("file-{}.png", i);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    (void)!::write(fd, "x", 1);
    ::close(fd);
  }
  return std::chrono::steady_clock::now();
}

void BM_WatcherBurst(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempFolder root;
    // Made before the watch begins, so that the burst itself adds only files.
    for (int f = 0; f < 100; ++f) {
      fs::create_directories(root.path() / fmt::format("folder-{}", f));
    }
    // Guards the two lists below, which the callback fills while this thread waits.
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::vector<std::size_t> sizes;
    struct Clocked final : ShellPort {
      std::function<void(std::string)> on_emit;
      std::expected<void, std::string> emit(std::string_view, std::string payload) override {
        on_emit(std::move(payload));
        return {};
      }
      std::expected<void, std::string> set_asset_root(const fs::path&) override { return {}; }
      void focus() override {}
      void quit() override {}
    };
    auto shell = std::make_shared<Clocked>();
    // Set before the watch starts, since calling an empty std::function throws.
    shell->on_emit = [&](std::string payload) {
      const std::lock_guard lock(mutex);
      arrivals.push_back(std::chrono::steady_clock::now());
      sizes.push_back(payload.size());
    };
    const double cpu_before = cpu_seconds();
    auto watch = watcher::watch_project(root.path(), shell);
    const auto last_write = burst(root.path());
    // Wait until a whole second passes with no event.
    for (std::size_t seen = 0;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const std::lock_guard lock(mutex);
      // Takes at least two rounds: with 3 events after the first second and still 3 after the
      // next, it stops. Before the first event it goes on waiting.
      if (arrivals.size() == seen && seen > 0) {
        break;
      }
      seen = arrivals.size();
    }
    // The sleeping above adds next to no CPU time, so the quiet seconds hardly weigh on this
    // figure.
    const double cpu_watched = cpu_seconds() - cpu_before;
    // Ends the watch before the plain burst, so that its work is not counted there.
    watch.reset();

    testing::TempFolder plain;
    const double plain_before = cpu_seconds();
    burst(plain.path());
    const double cpu_plain = cpu_seconds() - plain_before;

    const std::lock_guard lock(mutex);
    // Assigned, not summed, so the counters show the last iteration.
    state.counters["events"] = static_cast<double>(arrivals.size());
    // The wait ended only after an event had come, so back() has an element to give.
    state.counters["delay_ms"] =
        std::chrono::duration<double, std::milli>(arrivals.back() - last_write).count();
    state.counters["cpu_watched_ms"] = cpu_watched * 1000;
    state.counters["cpu_plain_ms"] = cpu_plain * 1000;
    state.counters["cpu_ratio"] = cpu_watched / cpu_plain;
  }
}
// The time per iteration includes the waiting, two seconds or more; the counters carry the result.
BENCHMARK(BM_WatcherBurst)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalen
