// Walking, searching and listing a project beside a plain walk of the same tree in the same run:
// `openat` of each folder beneath its parent, `getdents64`, and `fstatat` of every entry, which
// is the least any walk that reports sizes and kinds must do. Trees of 20,000 and 100,000 files
// (20 in each folder, one folder in ten a timeline), and the get_project tool over them through
// the tool call; a folder of 5,000 entries, a nest of 10,000 folders one inside the other, and
// the creation of the 8,000th file under one name.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/disk.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/project.hpp"
#include "corvalen/tools.hpp"
#include "test_host.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

constexpr int files_per_folder = 20;
constexpr int nest_depth = 10000;
constexpr int list_size = 5000;
constexpr int same_name_files = 7999;

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(what);
  }
}

// Makes a folder beneath `dir` and answers its descriptor.
int make_folder(int dir, const std::string& name) {
  check(::mkdirat(dir, name.c_str(), 0777) == 0, "mkdirat");
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
  check(fd >= 0, "openat");
  return fd;
}

void make_file(int dir, const std::string& name, const std::string& bytes = "") {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0, "create");
  check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  ::close(fd);
}

// A project folder kept for the whole run and removed at its end.
class Tree {
 public:
  explicit Tree(const std::string& label) {
    std::string pattern = (fs::temp_directory_path() / ("corvalen-bench-" + label + "-XXXXXX"));
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    root_ = pattern;
    store_ = DiskStore::open(root_).value();
    project_ = std::make_unique<Project>(store_, label);
    fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    check(fd_ >= 0, "open");
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    // The store removes a nest of any depth; the rest goes the plain way.
    if (const auto names = store_->names("")) {
      for (const auto& name : *names) {
        (void)store_->remove(name);
      }
    }
    ::close(fd_);
    fs::remove_all(root_);
  }

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] Project& project() const { return *project_; }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  std::shared_ptr<DiskStore> store_;
  std::unique_ptr<Project> project_;
  int fd_ = -1;
};

// `files` files in folders of 20, three levels of folders, one folder in ten a timeline.
std::unique_ptr<Tree> make_tree(int files) {
  auto tree = std::make_unique<Tree>(fmt::format("tree{}", files));
  const int folders = files / files_per_folder;
  int made = 0;
  for (int a = 0; made < folders; ++a) {
    const int top = make_folder(tree->fd(), fmt::format("Area {}", a));
    for (int b = 0; b < 10 && made < folders; ++b) {
      const int middle = make_folder(top, fmt::format("Part {}", b));
      for (int c = 0; c < 10 && made < folders; ++c, ++made) {
        const int leaf = make_folder(middle, fmt::format("Shot {}", c));
        if (made % 10 == 0) {
          make_file(leaf, "metadata.json",
                    R"({"type":"timeline","version":4,"id":"t","scenes":[]})");
        }
        for (int f = made % 10 == 0 ? 1 : 0; f < files_per_folder; ++f) {
          make_file(leaf, fmt::format("Clip {}.mp4", f), "x");
        }
        ::close(leaf);
      }
      ::close(middle);
    }
    ::close(top);
  }
  return tree;
}

Tree& tree_of(int files) {
  static std::map<int, std::unique_ptr<Tree>> trees;
  auto& tree = trees[files];
  if (!tree) {
    tree = make_tree(files);
  }
  return *tree;
}

Tree& nest() {
  static const std::unique_ptr<Tree> tree = [] {
    auto made = std::make_unique<Tree>("nest");
    int dir = ::dup(made->fd());
    for (int i = 0; i < nest_depth; ++i) {
      const int inner = make_folder(dir, "d");
      ::close(dir);
      dir = inner;
    }
    make_file(dir, "bottom.txt");
    ::close(dir);
    return made;
  }();
  return *tree;
}

Tree& wide() {
  static const std::unique_ptr<Tree> tree = [] {
    auto made = std::make_unique<Tree>("wide");
    const int folder = make_folder(made->fd(), "wide");
    for (int i = 0; i < list_size; ++i) {
      make_file(folder, fmt::format("Frame {}.png", i), "x");
    }
    ::close(folder);
    return made;
  }();
  return *tree;
}

// The plain walk: every folder opened beneath its parent, listed, and every entry's status read.
std::size_t plain_walk(int root) {
  struct Level {
    int fd;
    std::vector<std::string> folders;
  };
  std::size_t seen = 0;
  std::vector<Level> stack;
  const auto list = [&](int fd) {
    Level level{fd, {}};
    alignas(8) char buffer[1 << 15];
    while (true) {
      const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      for (ssize_t at = 0; at < n;) {
        dirent64 entry;
        std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
        const char* name = buffer + at + offsetof(dirent64, d_name);
        at += entry.d_reclen;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
          continue;
        }
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          ++seen;
          if (S_ISDIR(st.st_mode)) {
            level.folders.emplace_back(name);
          }
        }
      }
    }
    stack.push_back(std::move(level));
  };
  list(::openat(root, ".", O_RDONLY | O_DIRECTORY));
  while (!stack.empty()) {
    if (stack.back().folders.empty()) {
      ::close(stack.back().fd);
      stack.pop_back();
      continue;
    }
    const std::string name = std::move(stack.back().folders.back());
    stack.back().folders.pop_back();
    const int fd = ::openat(stack.back().fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
      list(fd);
    }
  }
  return seen;
}

// Runs a project call that answers entries, reporting its failure.
template <typename Call>
void measure_entries(benchmark::State& state, Call call) {
  for (auto _ : state) {
    auto entries = call();
    if (!entries) {
      state.SkipWithError(entries.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(entries->size());
  }
}

void BM_PlainWalk(benchmark::State& state) {
  Tree& tree = tree_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_walk(tree.fd()));
  }
}
BENCHMARK(BM_PlainWalk)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ProjectWalk(benchmark::State& state) {
  Tree& tree = tree_of(static_cast<int>(state.range(0)));
  measure_entries(state,
                  [&] { return tree.project().walk("", Project::whole_tree, false, false); });
}
BENCHMARK(BM_ProjectWalk)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What an agent waits for first: the whole tool call, its answer's text included.
void BM_GetProject(benchmark::State& state) {
  Tree& tree = tree_of(static_cast<int>(state.range(0)));
  auto opened = OpenProject::open(tree.root());
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  const auto host = std::make_shared<testing::OpenHost>(std::move(*opened));
  for (auto _ : state) {
    const json::Value answer = tools::call(host, "get_project", json::Object{});
    if (answer.if_object()->find("isError")->if_bool() == nullptr ||
        *answer.if_object()->find("isError")->if_bool()) {
      state.SkipWithError("get_project failed");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_GetProject)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ProjectSearch(benchmark::State& state) {
  Tree& tree = tree_of(static_cast<int>(state.range(0)));
  measure_entries(state, [&] { return tree.project().search("shot 3", false, false); });
}
BENCHMARK(BM_ProjectSearch)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PlainListOf5000(benchmark::State& state) {
  Tree& tree = wide();
  const int folder = ::openat(tree.fd(), "wide", O_PATH | O_DIRECTORY);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_walk(folder));
  }
  ::close(folder);
}
BENCHMARK(BM_PlainListOf5000)->Unit(benchmark::kMillisecond);

void BM_ProjectListOf5000(benchmark::State& state) {
  Tree& tree = wide();
  measure_entries(state, [&] { return tree.project().list("wide"); });
}
BENCHMARK(BM_ProjectListOf5000)->Unit(benchmark::kMillisecond);

void BM_PlainWalkOfDeepNest(benchmark::State& state) {
  Tree& tree = nest();
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_walk(tree.fd()));
  }
}
BENCHMARK(BM_PlainWalkOfDeepNest)->Unit(benchmark::kMillisecond);

void BM_ProjectWalkOfDeepNest(benchmark::State& state) {
  Tree& tree = nest();
  measure_entries(state,
                  [&] { return tree.project().walk("", Project::whole_tree, false, false); });
}
BENCHMARK(BM_ProjectWalkOfDeepNest)->Unit(benchmark::kMillisecond);

void BM_ProjectCountOfDeepNest(benchmark::State& state) {
  Tree& tree = nest();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.project().count(""));
  }
}
BENCHMARK(BM_ProjectCountOfDeepNest)->Unit(benchmark::kMillisecond);

Tree& same_names() {
  static const std::unique_ptr<Tree> tree = [] {
    auto made = std::make_unique<Tree>("names");
    const int folder = make_folder(made->fd(), "media");
    make_file(folder, "clip.mp4");
    for (int n = 2; n <= same_name_files; ++n) {
      make_file(folder, fmt::format("clip {}.mp4", n));
    }
    ::close(folder);
    return made;
  }();
  return *tree;
}

// The files that make 8,000 and more under one name, one after the other as an agent importing
// clips makes them. The first creation after the project was opened lists the folder once.
void BM_CreateThe8000thFileOfOneName(benchmark::State& state) {
  Tree& tree = same_names();
  for (auto _ : state) {
    auto created = tree.project().create_file("media", "clip.mp4", "x");
    if (!created) {
      state.SkipWithError(created.error().message().c_str());
      break;
    }
  }
  for (std::int64_t n = 0; n < static_cast<std::int64_t>(state.iterations()); ++n) {
    (void)tree.project().store().remove(fmt::format("media/clip {}.mp4", same_name_files + 1 + n));
  }
}
BENCHMARK(BM_CreateThe8000thFileOfOneName)->Unit(benchmark::kMicrosecond);

// Choosing that name alone.
void BM_FreeNameAmong8000(benchmark::State& state) {
  Tree& tree = same_names();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.project().free_name("media", "clip.mp4"));
  }
}
BENCHMARK(BM_FreeNameAmong8000)->Unit(benchmark::kMicrosecond);

// The least a crash-safe creation of a known free name costs: a hidden file written, flushed and
// renamed onto the name without replacing anything.
void BM_PlainFlushedCreate(benchmark::State& state) {
  Tree& tree = same_names();
  const int folder = ::openat(tree.fd(), "media", O_RDONLY | O_DIRECTORY);
  for (auto _ : state) {
    const int fd = ::openat(folder, ".clip.tmp", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1 || ::fsync(fd) != 0 || ::close(fd) != 0 ||
        ::renameat2(folder, ".clip.tmp", folder, "clip 8000.mp4", RENAME_NOREPLACE) != 0) {
      state.SkipWithError("the plain creation failed");
      break;
    }
    state.PauseTiming();
    ::unlinkat(folder, "clip 8000.mp4", 0);
    state.ResumeTiming();
  }
  ::close(folder);
}
BENCHMARK(BM_PlainFlushedCreate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvalen
