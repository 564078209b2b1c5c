#include "corvalen/project_list.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvalen/config.hpp"
#include "corvalen/manifest.hpp"
#include "memory_project.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

TEST(ProjectMarks, ActivityFollowsTheFingerprint) {
  const project_list::Fingerprint print{"00000000000000aa", 500};
  // The same content as above but with no newest file time, so a change can only be dated with
  // now.
  const project_list::Fingerprint timeless{"00000000000000aa", std::nullopt};
  const Mark old{"00000000000000bb", 100};
  struct Case {
    // Null means that no mark has been stored for the project yet.
    const Mark* stored;
    project_list::Fingerprint print;
    std::uint64_t now;
    std::uint64_t at;
  };
  const Mark same{"00000000000000aa", 42};
  const Mark later{"00000000000000bb", 900};
  // The stored fingerprint is compared first: if equal, the old time stays. Otherwise the newest
  // file's time is used if it lies after the stored mark, but never later than now. With a mark at
  // 100 and a file at 500 the answer is 500; with a mark at 900 that same file is too old, so now,
  // 1000, is taken.
  const Case cases[] = {
      {nullptr, print, 1000, 500},  // first seen: the newest file's time
      {nullptr, print, 300, 300},   // a file from the future counts as now
      {nullptr, timeless, 1000, 1000},
      {&same, print, 1000, 42},     // unchanged content keeps its time
      {&old, print, 1000, 500},     // changed, the newest file after the mark
      {&later, print, 1000, 1000},  // changed, nothing newer (a deletion): now
      {&old, timeless, 1000, 1000},
  };
  for (const Case& c : cases) {
    const Mark next = project_list::next_mark(c.stored, c.print, c.now);
    EXPECT_EQ(next.fingerprint, c.print.text);
    EXPECT_EQ(next.at, c.at);
  }
}

// A project on disk with a Markdown page and a timeline page, opened as the window would.
class ProjectListOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first status line is blank and the second has a value; the expected "Cutting" shows that
    // the blank one does not win.
    put("corvalen/Overview.md", "# Overview\n\n```corvalen\nstatus:   \nstatus: Cutting\n```\n");
    put("corvalen/Video.md", "```corvalen\nvideo: ../media/Video\n```\n");
    put("media/Video/metadata.json", testing::timeline_file());
    put("corvalen/project.json", R"({"title": "Trip", "done": true})");
    // This exact string is also the key under which the tests look up the project in
    // marks.projects.
    root_ = project_.path().string();
  }

  void put(const std::string& path, const std::string& text) {
    const fs::path file = project_.path() / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  ProjectInfo describe(Activity& marks, std::uint64_t now) {
    return project_list::describe(root_, std::nullopt, config_.path(), marks, now, memo_);
  }

  testing::TempFolder project_;
  testing::TempFolder config_;
  std::string root_;
  project_list::Memo memo_;
};

TEST_F(ProjectListOnDisk, DescribesManifestStatusAndMarks) {
  Activity marks;
  // This "now" lies more than a century ahead of the file times, so an activity equal to it would
  // reveal that the clock was used instead of the files.
  const ProjectInfo info = describe(marks, 5'000'000'000'000);
  EXPECT_EQ(info.name, project_.path().filename().string());
  EXPECT_EQ(info.title, "Trip");
  EXPECT_EQ(info.status, "Cutting");
  EXPECT_TRUE(info.set_up);
  EXPECT_TRUE(info.updated);  // nothing was seen yet
  EXPECT_TRUE(info.done);
  EXPECT_FALSE(info.pinned);
  ASSERT_TRUE(info.activity.has_value());
  // The files were just written: their time, not the far-off "now".
  EXPECT_LT(*info.activity, 5'000'000'000'000U);
  EXPECT_EQ(marks.projects.at(root_).at, *info.activity);
}

TEST_F(ProjectListOnDisk, ChoosingAnOptionIsNotActivityButEditingAPageIs) {
  Activity marks;
  // A minute ahead of the clock, so files written during the test are not dated after now and
  // capped.
  const std::uint64_t now = project_list::now_ms() + 60'000;
  describe(marks, now);
  const Mark first = marks.projects.at(root_);

  put("media/Video/metadata.json", testing::timeline_file("timeline-00000001", "4.0", "option-2"));
  describe(marks, now + 1);
  // The whole mark must be equal, time included, although the file was rewritten and now has moved
  // on.
  EXPECT_EQ(marks.projects.at(root_), first);

  // The new text also drops the block that held the status, hence the missing status below.
  put("corvalen/Overview.md", "# Overview\n\nNew words.\n");
  const ProjectInfo info = describe(marks, now + 2);
  EXPECT_NE(marks.projects.at(root_).fingerprint, first.fingerprint);
  EXPECT_EQ(info.status, std::nullopt);
}

TEST_F(ProjectListOnDisk, ComputeSkipsNonFoldersAndWritesMarksOnlyWhenTheyChange) {
  const fs::path activity = config_.path() / "activity.json";
  auto list = project_list::compute({root_, "/no/such/folder"}, std::nullopt, config_.path(),
                                    project_list::now_ms(), memo_);
  ASSERT_EQ(list.size(), 1U);
  ASSERT_TRUE(fs::exists(activity));
  EXPECT_EQ(fs::status(activity).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const auto written = fs::last_write_time(activity);
  fs::last_write_time(activity, written - std::chrono::hours(1));
  project_list::compute({root_}, std::nullopt, config_.path(), project_list::now_ms(), memo_);
  EXPECT_EQ(fs::last_write_time(activity), written - std::chrono::hours(1));
}

// The memo kept between lists never hides a change: a timeline edited on disk between two lists
// changes the fingerprint exactly as it does for a list made without the memo, and putting the
// old file back gives the old fingerprint again.
TEST_F(ProjectListOnDisk, ATimelineChangedBetweenListsIsSeenChanged) {
  const auto print_of = [&](project_list::Memo& memo) {
    Activity marks;
    project_list::describe(root_, std::nullopt, config_.path(), marks, project_list::now_ms(),
                           memo);
    return marks.projects.at(root_).fingerprint;
  };
  const std::string first = print_of(memo_);
  EXPECT_EQ(print_of(memo_), first);

  put("media/Video/metadata.json", testing::timeline_file("timeline-00000001", "9.0"));
  project_list::Memo fresh;
  const std::string changed = print_of(memo_);
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed, print_of(fresh));

  put("media/Video/metadata.json", testing::timeline_file());
  EXPECT_EQ(print_of(memo_), first);
}

// Nor does it hide a page's change: a status edited on disk between two lists is listed as the
// page now reads, and the old text put back lists the old status again.
TEST_F(ProjectListOnDisk, APageChangedBetweenListsIsReadAnew) {
  const std::string overview = "# Overview\n\n```corvalen\nstatus:   \nstatus: Cutting\n```\n";
  Activity marks;
  const std::uint64_t now = project_list::now_ms();
  EXPECT_EQ(describe(marks, now).status, "Cutting");
  put("corvalen/Overview.md", "# Overview\n\n```corvalen\nstatus: Grading\n```\n");
  EXPECT_EQ(describe(marks, now).status, "Grading");
  put("corvalen/Overview.md", overview);
  EXPECT_EQ(describe(marks, now).status, "Cutting");
}

// A first mark takes the newest time among what the pages show: each page's file and each shown
// timeline's folder, whichever it is.
TEST_F(ProjectListOnDisk, AFirstMarkTakesTheNewestShownTime) {
  const auto set_time = [&](const std::string& path, std::int64_t seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (project_.path() / path).c_str(), times, 0), 0) << path;
  };
  const std::uint64_t now = 5'000'000'000'000;
  for (const char* newest : {"corvalen/Video.md", "media/Video", "corvalen/Overview.md"}) {
    for (const char* path : {"corvalen/Overview.md", "corvalen/Video.md", "media/Video",
                             "media/Video/metadata.json"}) {
      set_time(path, 1'600'000'000);
    }
    set_time(newest, 1'700'000'000);
    Activity marks;
    EXPECT_EQ(describe(marks, now).activity, 1'700'000'000'250U) << newest;
  }
}

}  // namespace
}  // namespace corvalen
