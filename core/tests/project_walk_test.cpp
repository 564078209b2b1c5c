// Walks, searches, counts and listings over folders that a user or an agent can make but no
// project path can name, over a huge "metadata.json", and over nests deeper than the descriptor
// limit.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "corvalen/agent_changes.hpp"
#include "corvalen/disk.hpp"
#include "corvalen/project.hpp"
#include "corvalen/timeline.hpp"
#include "project_fixture.hpp"

namespace corvalen {
namespace {

using testing::ProjectFixture;

// Lowers the descriptor limit while it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

std::vector<std::string> paths_of(const std::vector<Entry>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) {
    paths.push_back(entry.path);
  }
  return paths;
}

class UnnameableFolders : public ProjectFixture,
                          public ::testing::WithParamInterface<const char*> {};

// Each odd folder holds a file and a timeline, so a walk that went in would report them.
TEST_P(UnnameableFolders, AreLeftOutWithoutFailingOrRepeatingAnything) {
  const std::string odd = GetParam();
  timeline("sub/Film");
  put("sub/ok.txt", "ok");
  for (const std::string place : {"", "sub/", ".archive/"}) {
    put(place + odd + "/inner.txt", "x");
    timeline(place + odd + "/Inner film");
  }
  const std::vector<std::string> expected{".archive", "sub", "sub/Film", "sub/ok.txt"};

  auto walked = project().walk("", Project::whole_tree, true, true);
  ASSERT_TRUE(walked.has_value()) << walked.error().message();
  EXPECT_EQ(paths_of(*walked), expected);

  auto found = project().search("film", true, true);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(paths_of(*found), (std::vector<std::string>{"sub/Film"}));

  auto counted = project().count("");
  ASSERT_TRUE(counted.has_value()) << counted.error().message();
  EXPECT_EQ(*counted, 4u);  // "sub", its timeline, the timeline's file and "ok.txt"

  auto timelines = project().timelines();
  ASSERT_TRUE(timelines.has_value()) << timelines.error().message();
  EXPECT_EQ(paths_of(*timelines), (std::vector<std::string>{"sub/Film"}));
  EXPECT_TRUE(project().recordings().has_value());

  auto listed = project().list("sub");
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_EQ(paths_of(*listed), (std::vector<std::string>{"sub/Film", "sub/ok.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Names, UnnameableFolders,
                         ::testing::Values("\\", ".\\", "a\\b", "caf\xe9", "C:"));

class HugeMetadata : public ProjectFixture {};

TEST_F(HugeMetadata, NamesNoTypeAndIsRefusedAsTooLargeWithoutBeingRead) {
  // Sparse, so it takes no room, yet far larger than any bounded read could hold.
  const std::uint64_t size = std::uint64_t{64} << 30;
  for (const char* name : {"Big", "Big recording"}) {
    folder(name);
    const std::string file = on_disk(name).string() + "/metadata.json";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const char* text = R"({"type":"timeline"})";
    ASSERT_EQ(::write(fd, text, 19), 19);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  timeline("Film");

  auto listed = project().list("");
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].kind, EntryKind::Folder);
  EXPECT_EQ((*listed)[1].kind, EntryKind::Folder);
  EXPECT_EQ(Project::folder_type(project().store(), "Big"), std::nullopt);

  auto walked = project().walk("", Project::whole_tree, false, false);
  ASSERT_TRUE(walked.has_value());
  EXPECT_EQ(walked->size(), 5u);
  auto timelines = project().timelines();
  ASSERT_TRUE(timelines.has_value());
  EXPECT_EQ(paths_of(*timelines), (std::vector<std::string>{"Film"}));
  auto found = project().search("big", false, false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 2u);

  auto loaded = project().load_timeline("Big");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().is<ProjectError::TooLarge>()) << loaded.error().message();
  auto recording = project().load_recording("Big recording/metadata.json");
  ASSERT_FALSE(recording.has_value());
  EXPECT_TRUE(recording.error().is<ProjectError::TooLarge>()) << recording.error().message();
}

class TimelinesAndRecordings : public ProjectFixture {};

// The one walk that finds both answers what a walk of every entry finds, entry for entry, over
// what makes a folder a timeline or a recording, or keeps it out.
TEST_F(TimelinesAndRecordings, AreWhatTheWholeWalkFinds) {
  const std::string recording = R"({"type":"recording"})";
  timeline("Film");
  timeline("Film/Inner film");
  put("Film/Voice/metadata.json", recording);
  put("a/b/Voice/metadata.json", recording);
  put("a/b/Voice/takes/line-1/take-01.wav", "x");
  put("a/Notes/metadata.json", R"({"type":"notes"})");
  put("a/Twice/metadata.json", R"({"type":"timeline","type":"timeline"})");
  put("a/Array/metadata.json", R"([{"type":"timeline"}])");
  folder("a/Named/metadata.json");
  timeline(".hidden/Film");
  timeline(".archive/Old");
  timeline("caf\xe9/Film");
  timeline("outside/Film");
  std::filesystem::create_directory_symlink(on_disk("outside"), on_disk("a/link to folder"));
  folder("Linked");
  std::filesystem::create_symlink(on_disk("Film/metadata.json"), on_disk("Linked/metadata.json"));
  put("a/b/Voice/script.md", "words");
  ASSERT_TRUE(project().propose_text("a/b/Voice/script.md", "other words").has_value());

  auto walked = project().walk("", Project::whole_tree, false, false);
  ASSERT_TRUE(walked.has_value()) << walked.error().message();
  std::vector<Entry> timelines;
  std::vector<Entry> recordings;
  for (const Entry& entry : *walked) {
    if (entry.kind == EntryKind::Timeline) {
      timelines.push_back(entry);
    } else if (entry.kind == EntryKind::Recording) {
      recordings.push_back(entry);
    }
  }
  auto found = project().timelines_and_recordings();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->timelines, timelines);
  EXPECT_EQ(found->recordings, recordings);
  EXPECT_EQ(paths_of(found->timelines),
            (std::vector<std::string>{"Film", "Film/Inner film", "Linked", "outside/Film"}));
  EXPECT_EQ(paths_of(found->recordings), (std::vector<std::string>{"Film/Voice", "a/b/Voice"}));
  EXPECT_TRUE(found->recordings[1].review);
  EXPECT_EQ(project().timelines().value(), timelines);
  EXPECT_EQ(project().recordings().value(), recordings);
}

// The growth of this process's peak resident memory since `start`, which resets the peak.
class PeakGrowth {
 public:
  PeakGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = status_kib("VmRSS:");
  }
  [[nodiscard]] std::uint64_t mib() const { return (status_kib("VmHWM:") - start_) / 1024; }

 private:
  static std::uint64_t status_kib(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(key)) {
        return std::stoull(line.substr(key.size()));
      }
    }
    return 0;
  }
  std::uint64_t start_ = 0;
};

class LargeMetadataFiles : public ProjectFixture {};

// Every folder's "metadata.json" is the largest a folder's type is read from; a listing that
// held them all would need gigabytes. The sanitizer build cannot limit its address space and
// pays for its quarantine, so it lists fewer, still far past the bound.
TEST_F(LargeMetadataFiles, AreListedOneAtATimeUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int folders = 64;
#else
  constexpr int folders = 800;
#endif
  constexpr std::uint64_t bound_mib = 512;
  // One file's bytes, linked into every folder, so the disk holds them once.
  put("big.bin", "");
  std::filesystem::resize_file(on_disk("big.bin"), Project::metadata_limit);
  {
    std::fstream head(on_disk("big.bin"), std::ios::in | std::ios::out | std::ios::binary);
    head << "not JSON";
  }
  for (int i = 0; i < folders; ++i) {
    const std::string name = fmt::format("f{:03}", i);
    folder(name);
    std::filesystem::create_hard_link(on_disk("big.bin"), on_disk(name + "/metadata.json"));
  }
  timeline("Film");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    // Room for the program and one file read at a time, not for the files together.
    rlimit space{};
    ::getrlimit(RLIMIT_AS, &space);
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    space.rlim_cur =
        pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (std::uint64_t{1} << 30);
    ::setrlimit(RLIMIT_AS, &space);
#endif
    const PeakGrowth peak;
    const auto listed = project().list("");
    const auto walked = project().walk("", Project::whole_tree, false, false);
    const auto timelines = project().timelines();
    const bool right =
        listed && listed->size() == folders + 2u && walked && walked->size() == 2u * folders + 2 &&
        timelines && paths_of(*timelines) == std::vector<std::string>{"Film"} &&
        (*listed)[1].kind == EntryKind::Folder && (*listed)[folders].kind == EntryKind::Timeline;
    std::_Exit(!right ? 2 : peak.mib() > bound_mib ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the listing ended with signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), 2) << "the listing answered wrongly";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the listing's peak grew past " << bound_mib << " MiB";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class DeepNest : public ProjectFixture {
 protected:
  static constexpr int depth = 1500;
  static constexpr int sides = depth / 100;
  // Every folder and file of the nest.
  static constexpr std::uint64_t items = depth + 1 + 2 * sides;

  // "d/d/.../d" with a file at the bottom, made through descriptors, and every hundred levels a
  // folder "side" holding a file, which a walk reaches only after it has been to the bottom.
  void make_nest() const {
    int dir = ::open(on_disk("").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    for (int i = 0; i < depth; ++i) {
      if (i % 100 == 1) {
        ASSERT_EQ(::mkdirat(dir, "side", 0777), 0);
        const int side = ::openat(dir, "side", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(side, 0);
        const int file = ::openat(side, "x.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ::close(side);
      }
      ASSERT_EQ(::mkdirat(dir, "d", 0777), 0);
      const int inner = ::openat(dir, "d", O_RDONLY | O_DIRECTORY);
      ::close(dir);
      ASSERT_GE(inner, 0);
      dir = inner;
    }
    const int file = ::openat(dir, "bottom.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(dir);
  }

  // The nest is removed through the store: the test folder's own removal keeps one descriptor
  // per level.
  void TearDown() override {
    for (const char* name : {"d", "d copy"}) {
      if (project().store().kind(name)) {
        EXPECT_TRUE(project().store().remove(name).has_value()) << name;
      }
    }
  }
};

TEST_F(DeepNest, WalksCountsAndDuplicatesUnderALowDescriptorLimit) {
  make_nest();
  const DescriptorLimit limit(128);

  auto walked = project().walk("", Project::whole_tree, false, false);
  ASSERT_TRUE(walked.has_value()) << walked.error().message();
  EXPECT_EQ(walked->size(), items);
  const auto paths = paths_of(*walked);
  const std::set<std::string> unique(paths.begin(), paths.end());
  EXPECT_EQ(unique.size(), walked->size());

  auto counted = project().count("");
  ASSERT_TRUE(counted.has_value()) << counted.error().message();
  EXPECT_EQ(*counted, items);

  auto found = project().search("bottom", false, false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 1u);
  found = project().search("x.txt", false, false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), std::size_t{sides});

  auto copy = project().duplicate("d");
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  EXPECT_EQ(*copy, "d copy");
  auto copied = project().count("d copy");
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(*copied, items);
}

}  // namespace
}  // namespace corvalen
