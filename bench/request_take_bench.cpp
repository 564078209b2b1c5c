// The window's "addTake" request for a ten-minute take (24-bit mono at 48 kHz, about 86 MB of WAV
// sent as about 115 MB of Base64) beside the plain cost of decoding the same text with the same
// codec and writing the bytes to a file. Each also reports, as a multiple of the WAV's size, the
// most memory it added at once to what was held before it began: the parsed JSON value of the
// command's argument is held already, as the text is for the plain decoding.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "corvalen/base64.hpp"
#include "corvalen/disk.hpp"
#include "corvalen/json.hpp"
#include "corvalen/project.hpp"
#include "corvalen/request.hpp"
#include "request_wav.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t take_samples = std::size_t{10} * 60 * testing::take_rate;

const std::string& take_wav() {
  static const std::string wav = testing::take_wav(take_samples);
  return wav;
}

const std::string& take_text() {
  static const std::string text = base64::encode(take_wav());
  return text;
}

// One "kB" figure of /proc/self/status.
std::size_t status_bytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) {
      return std::stoull(line.substr(key.size())) * 1024;
    }
  }
  return 0;
}

// The resident memory added since `start` at its peak.
class PeakWatch {
 public:
  void start() {
    // Resets the high-water mark to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    before_ = status_bytes("VmRSS:");
  }
  [[nodiscard]] std::size_t growth() const { return status_bytes("VmHWM:") - before_; }

 private:
  std::size_t before_ = 0;
};

void report(benchmark::State& state, std::size_t peak) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(take_wav().size()));
  state.counters["peak_over_wav"] =
      static_cast<double>(peak) / static_cast<double>(take_wav().size());
}

// The "addTake" request of the window as JSON, for a recording with one line.
struct TakeRequest {
  testing::TempFolder folder;
  Project project{DiskStore::open(folder.path()).value(), "bench"};
  std::string voice = project.create_recording("", "Voice").value();
  json::Value sent;

  TakeRequest() {
    (void)project.edit_recording(voice, RecordingOp::AddLine{{}, "The harbour at dawn.", {}, {}})
        .value();
    json::Object request;
    request.set("request", json::Value("addTake"));
    request.set("path", json::Value(voice));
    request.set("lineId", json::Value("line-1"));
    request.set("audio", json::Value(take_text()));
    request.set("duration", json::Value(600.0));
    request.set("recordedAt", json::Value("2026-12-26T10:00:00Z"));
    request.set("text", json::Value("The harbour at dawn."));
    sent = json::Value(std::move(request));
  }
};

// Reads and handles the request, from a value the window's command gives up to the reader
// (`owned`, as the command does) or lends it.
void run_take_requests(benchmark::State& state, bool owned) {
  TakeRequest take;
  PeakWatch watch;
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(take.folder.path() / take.voice / "takes");
    json::Value given = owned ? take.sent : json::Value();
    watch.start();
    state.ResumeTiming();

    auto read = owned ? ProjectRequest::deserialize(std::move(given))
                      : ProjectRequest::deserialize(take.sent);
    if (!read) {
      state.SkipWithError(read.error().c_str());
      break;
    }
    auto answer = ProjectRequest::handle(std::move(*read), take.project);
    if (!answer) {
      state.SkipWithError(answer.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);

    state.PauseTiming();
    peak = std::max(peak, watch.growth());
    state.ResumeTiming();
  }
  report(state, peak);
}

void BM_AddTakeRequest(benchmark::State& state) {
  run_take_requests(state, true);
}
BENCHMARK(BM_AddTakeRequest)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AddTakeRequestFromALentValue(benchmark::State& state) {
  run_take_requests(state, false);
}
BENCHMARK(BM_AddTakeRequestFromALentValue)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same text decoded by the same codec, the bytes written to a new file.
void BM_PlainDecodeAndWrite(benchmark::State& state) {
  testing::TempFolder folder;
  const std::string target = (folder.path() / "take-01.wav").string();
  const std::string& text = take_text();
  PeakWatch watch;
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    watch.start();
    state.ResumeTiming();

    auto wav = base64::decode(text);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    std::size_t done = 0;
    while (wav && fd >= 0 && done < wav->size()) {
      const ssize_t n = ::write(fd, wav->data() + done, wav->size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (!wav || fd < 0 || done != wav->size() || ::close(fd) != 0) {
      state.SkipWithError("the plain decode and write failed");
      break;
    }

    state.PauseTiming();
    peak = std::max(peak, watch.growth());
    state.ResumeTiming();
  }
  report(state, peak);
}
BENCHMARK(BM_PlainDecodeAndWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace corvalen
