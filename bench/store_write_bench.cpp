// A store write and a media import beside the least a durable replace must do, in the same run:
// a new file written, flushed, renamed over the target and its folder flushed. The store adds its
// link-free walk, the unnamed file and its link, and the sweep's one listing per folder.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "corvalen/disk.hpp"
#include "corvalen/files.hpp"
#include "corvalen/import.hpp"
#include "corvalen/open_project.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

const std::string page(4096, 'p');

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(what);
  }
}

void BM_PlainDurableReplace(benchmark::State& state) {
  const testing::TempFolder folder;
  fs::create_directory(folder.path() / "pages");
  const fs::path temp = folder.path() / "pages" / ".page.md.tmp";
  const fs::path target = folder.path() / "pages" / "page.md";
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    check(fd >= 0 && files::write_all(fd, page).has_value() && ::fsync(fd) == 0 &&
              ::close(fd) == 0 && ::rename(temp.c_str(), target.c_str()) == 0 &&
              files::flush_folder(AT_FDCWD, target.parent_path().c_str()).has_value(),
          "plain replace");
  }
}
BENCHMARK(BM_PlainDurableReplace)->Unit(benchmark::kMicrosecond);

void BM_DurableStoreWrite(benchmark::State& state) {
  const testing::TempFolder folder;
  const auto store = DiskStore::open(folder.path()).value();
  for (auto _ : state) {
    check(store->write("pages/page.md", page).has_value(), "store write");
  }
}
BENCHMARK(BM_DurableStoreWrite)->Unit(benchmark::kMicrosecond);

// An import of a 1 MiB file from outside the project, beside a plain copy of it to a new name
// that is flushed and named as durably; the files pile up in one folder in both.
const std::string clip(1 << 20, 'c');

void BM_PlainDurableCopy(benchmark::State& state) {
  const testing::TempFolder outside;
  const testing::TempFolder folder;
  testing::put_file(outside.path() / "clip.mp4", clip);
  int n = 0;
  for (auto _ : state) {
    const int from = ::open((outside.path() / "clip.mp4").c_str(), O_RDONLY | O_CLOEXEC);
    const fs::path target = folder.path() / fmt::format("clip {}.mp4", ++n);
    const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    check(from >= 0 && to >= 0 &&
              ::copy_file_range(from, nullptr, to, nullptr, clip.size(), 0) ==
                  static_cast<ssize_t>(clip.size()) &&
              ::fsync(to) == 0 && ::close(to) == 0 && ::close(from) == 0 &&
              files::flush_folder(AT_FDCWD, folder.path().c_str()).has_value(),
          "plain copy");
  }
}
BENCHMARK(BM_PlainDurableCopy)->Unit(benchmark::kMicrosecond);

void BM_ImportFromTheComputer(benchmark::State& state) {
  const testing::TempFolder outside;
  const testing::TempFolder folder;
  testing::put_file(outside.path() / "clip.mp4", clip);
  auto open = OpenProject::open(folder.path()).value();
  const std::string source = (outside.path() / "clip.mp4").string();
  for (auto _ : state) {
    check(import::bring_in_tracked(*open.project, folder.path(), source, "", std::nullopt)
              .has_value(),
          "import");
  }
}
BENCHMARK(BM_ImportFromTheComputer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvalen
