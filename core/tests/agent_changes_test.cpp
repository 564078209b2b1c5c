/*
 * Checks how a project tracks text that an agent writes over a file, and what was last seen of
 * each page. The first `propose_text` over existing text keeps the old text as a baseline, which
 * later proposals leave alone until the review ends by `keep_changes`, by `revert_changes` or by
 * the text returning to it. `see_page` answers what earlier looks recorded, then records the
 * present state. One fixture works on disk, for reviews that outlive the open project; the other
 * tests use a store in memory.
 */
#include "corvalen/agent_changes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/page_list.hpp"
#include "corvalen/project.hpp"
#include "memory_project.hpp"
#include "project_fixture.hpp"

namespace corvalen {
namespace {

using testing::MemoryProject;
using testing::timeline_file;

// Gives the baseline under review, or nothing if there is no review. A failed `review` call also
// gives nothing, but it fails the test first, so the two cannot be confused.
std::optional<std::string> baseline_of(Project& project, std::string_view path) {
  auto review = project.review(path);
  EXPECT_TRUE(review.has_value());
  return review ? *review : std::nullopt;
}

// ---- An agent's writes ----------------------------------------------------------------------

TEST(AgentChanges, TheFirstBaselineIsKeptUntilTheTextReturnsToIt) {
  MemoryProject p;
  Project& project = p.project();

  // A new file starts no review.
  EXPECT_EQ(project.propose_text("notes/new.md", "one\n").value(),
            (Proposed{"notes/new.md", false}));
  EXPECT_EQ(baseline_of(project, "notes/new.md"), std::nullopt);

  p.put("Script.md", "before\r\n");
  // The leading `./` is dropped in the answer, so both spellings of the path reach the same
  // review.
  EXPECT_EQ(project.propose_text("./Script.md", "first\n").value(), (Proposed{"Script.md", true}));
  // The text replaced here is `first`, yet the baseline must still be the text from before the
  // agent's first write, CRLF included.
  EXPECT_EQ(project.propose_text("Script.md", "second\n").value(), (Proposed{"Script.md", true}));
  EXPECT_EQ(p.content("Script.md"), "second\n");
  EXPECT_EQ(baseline_of(project, "Script.md"), "before\r\n");

  // Writing the text from before the first change back ends the review.
  EXPECT_EQ(project.propose_text("Script.md", "before\r\n").value(),
            (Proposed{"Script.md", false}));
  EXPECT_EQ(baseline_of(project, "Script.md"), std::nullopt);

  // The same text again starts nothing.
  EXPECT_EQ(project.propose_text("Script.md", "before\r\n").value(),
            (Proposed{"Script.md", false}));
  EXPECT_EQ(baseline_of(project, "Script.md"), std::nullopt);
}

TEST(AgentChanges, KeepAndRevert) {
  MemoryProject p;
  Project& project = p.project();
  // CRLF, bare newlines and non-ASCII letters together, so a revert that changed line endings or
  // encoding would not match.
  const std::string before = "# Script\r\n\xC3\xA9t\xC3\xA9\n\n";
  p.put("Script.md", before);
  ASSERT_TRUE(project.propose_text("Script.md", "agent\n").value().review);

  ASSERT_TRUE(project.revert_changes("Script.md").has_value());
  EXPECT_EQ(p.content("Script.md"), before);
  EXPECT_EQ(baseline_of(project, "Script.md"), std::nullopt);

  ASSERT_TRUE(project.propose_text("Script.md", "agent again\n").value().review);
  ASSERT_TRUE(project.keep_changes("Script.md").has_value());
  EXPECT_EQ(p.content("Script.md"), "agent again\n");
  EXPECT_EQ(baseline_of(project, "Script.md"), std::nullopt);

  for (auto end : {&Project::keep_changes, &Project::revert_changes}) {
    auto ended = (project.*end)("Script.md");
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().message(), "\"Script.md\" has no agent changes to review");
  }

  // A file deleted since the agent's write has no review left to revert.
  ASSERT_TRUE(project.propose_text("Script.md", "third\n").value().review);
  // The file is removed through the store, without the project being told. The revert must then
  // fail instead of writing the baseline out and bringing the file back.
  ASSERT_TRUE(p.store().remove("Script.md").has_value());
  EXPECT_EQ(project.revert_changes("Script.md").error(),
            ProjectError(ProjectError::NoAgentChanges{"Script.md"}));
  EXPECT_FALSE(p.store().kind("Script.md").has_value());
}

TEST(AgentChanges, RefusalsChangeNothing) {
  MemoryProject p;
  Project& project = p.project();
  const std::string large(Project::text_limit + 1, 'x');
  p.put("big.txt", large);
  // 0xFF never occurs in UTF-8, so these bytes cannot be text.
  p.put("clip.bin", "\xFF\xD8\xFF");
  p.put("media/Video/metadata.json", timeline_file());
  p.folder("media/Shots");
  p.put("Script.md", "before\n");
  // A review is already open when the refusals run, so the checks after the loop also show that
  // they leave its baseline alone.
  ASSERT_TRUE(project.propose_text("Script.md", "agent\n").value().review);
  const auto tree = p.tree();

  struct Case {
    std::string_view path;
    ProjectError error;
  };
  // Each path is refused for a reason of its own: size, bytes that are not text, a timeline's own
  // file, a folder in the way, the project folder, the archive, and a path that climbs out of the
  // project. The archive error names the reserved folder `.Archive`, not the file inside it.
  const Case cases[] = {
      {"big.txt", ProjectError::TooLarge{"big.txt", Project::text_limit + 1, Project::text_limit}},
      {"clip.bin", ProjectError::NotText{"clip.bin"}},
      {"media/Video/metadata.json", ProjectError::TimelineOwnFile{"media/Video/metadata.json"}},
      {"media/Shots", ProjectError::AlreadyExists{"media/Shots"}},
      {"", ProjectError::ProjectFolderItself{}},
      {".Archive/x.md", ProjectError::ReservedForArchive{".Archive"}},
      {"../x.md", PathError(PathError::Leaves{"../x.md"})},
  };
  for (const Case& c : cases) {
    auto proposed = project.propose_text(c.path, "new\n");
    ASSERT_FALSE(proposed.has_value()) << c.path;
    EXPECT_EQ(proposed.error(), c.error) << c.path;
  }
  EXPECT_EQ(p.tree(), tree);
  EXPECT_EQ(baseline_of(project, "Script.md"), "before\n");
  EXPECT_EQ(baseline_of(project, "big.txt"), std::nullopt);

  // A file of exactly the limit is text that can be reviewed.
  p.put("edge.txt", std::string(Project::text_limit, 'y'));
  EXPECT_TRUE(project.propose_text("edge.txt", "short\n").value().review);
}

// A memory store that fails the test when a file it names is read whole.
class NoWholeReads final : public Store {
 public:
  explicit NoWholeReads(std::string refused) : refused_(std::move(refused)) {}
  MemoryStore inner;

  std::optional<PathKind> kind(std::string_view path) const override { return inner.kind(path); }
  IoResult<std::vector<DirEntry>> read_dir(std::string_view path) const override {
    return inner.read_dir(path);
  }
  IoResult<std::string> read(std::string_view path) const override {
    // The read still goes ahead after a failed check, so the test reports the fault and runs on.
    EXPECT_NE(path, refused_) << "read whole";
    return inner.read(path);
  }
  // Not checked, since a bounded read is asked for no more than `limit` bytes however large the
  // file is.
  IoResult<BoundedRead> read_at_most(std::string_view path, std::uint64_t limit) const override {
    return inner.read_at_most(path, limit);
  }
  IoResult<void> write(std::string_view path, std::string_view bytes) override {
    return inner.write(path, bytes);
  }
  IoResult<void> create_dir_all(std::string_view path) override {
    return inner.create_dir_all(path);
  }
  IoResult<void> rename(std::string_view from, std::string_view to) override {
    return inner.rename(from, to);
  }
  IoResult<void> copy(std::string_view from, std::string_view to) override {
    return inner.copy(from, to);
  }
  IoResult<void> remove(std::string_view path) override { return inner.remove(path); }

 private:
  std::string refused_;
};

TEST(AgentChanges, ALargeFileIsRefusedByItsSizeWithoutBeingRead) {
  auto store = std::make_shared<NoWholeReads>("film.mp4");
  // 3000000 is over the limit of 2 * 1024 * 1024 = 2097152 bytes, so the size alone decides.
  ASSERT_TRUE(store->inner.write("film.mp4", std::string(3000000, '\0')).has_value());
  Project project(store, "Film");
  auto proposed = project.propose_text("film.mp4", "text");
  ASSERT_FALSE(proposed.has_value());
  EXPECT_EQ(proposed.error().message(),
            "\"film.mp4\" is 3000000 bytes, more than the 2097152 a text file can be read at");
  EXPECT_EQ(project.read_text("film.mp4").error(),
            ProjectError(ProjectError::TooLarge{"film.mp4", 3000000, Project::text_limit}));
}

TEST(AgentChanges, WithABaselineTheFileIsNotReadAgain) {
  MemoryProject p;
  Project& project = p.project();
  p.put("notes.txt", "before\n");
  ASSERT_TRUE(project.propose_text("notes.txt", "agent\n").value().review);
  // Grown past the limit behind the agent's back: the baseline says all that is needed.
  p.put("notes.txt", std::string(Project::text_limit + 1, 'x'));
  // A fresh reading of the old text would be refused as too large. Success here shows that the
  // open review is relied on instead.
  EXPECT_EQ(project.propose_text("notes.txt", "agent 2\n").value(), (Proposed{"notes.txt", true}));
  EXPECT_EQ(p.content("notes.txt"), "agent 2\n");
  EXPECT_EQ(baseline_of(project, "notes.txt"), "before\n");
}

TEST(AgentChanges, PlainWritesEndAReviewOnlyAtTheBaseline) {
  MemoryProject p;
  Project& project = p.project();
  p.put("a.md", "before\n");
  ASSERT_TRUE(project.propose_text("a.md", "agent\n").value().review);
  ASSERT_TRUE(project.write_text("a.md", "before!\n").has_value());
  EXPECT_EQ(baseline_of(project, "a.md"), "before\n");
  ASSERT_TRUE(project.write_text("a.md", "before\n").has_value());
  EXPECT_EQ(baseline_of(project, "a.md"), std::nullopt);
}

// ---- Baselines on disk ----------------------------------------------------------------------

class AgentChangesOnDisk : public testing::ProjectFixture {};

TEST_F(AgentChangesOnDisk, ReviewsOutliveTheOpenProject) {
  put("Script.md", "before\n");
  ASSERT_TRUE(project().propose_text("Script.md", "agent\n").value().review);
  // A second project object on the same folders shares no memory with the first, so the baseline
  // it finds must have come from disk.
  const auto reopened = OpenProject::open_keeping_reviews(folder_.path(), reviews_folder()).value();
  EXPECT_EQ(reopened.project->review("Script.md").value(), "before\n");
  ASSERT_TRUE(reopened.project->revert_changes("Script.md").has_value());
  EXPECT_EQ(content("Script.md"), "before\n");
  // Once the last review ends, its file is gone rather than left behind empty.
  EXPECT_FALSE(std::filesystem::exists(reviews_folder() / reopened.project->reviews().file()));
}

// ---- What the user has seen -----------------------------------------------------------------

TEST(SeenPages, SeeingAPageAnswersWhatWasSeenBefore) {
  MemoryProject p;
  Project& project = p.project();
  p.put("media/Video/metadata.json", timeline_file());
  // The link is relative to the page's own folder: `../media/Video` from `corvalen/` is
  // `media/Video`, the key under which the timeline is recorded.
  const std::string page = "```corvalen\nvideo: ../media/Video\n```\n";
  p.put("corvalen/Video.md", page);

  // A first look has nothing to compare with, so it answers the default value, yet it records the
  // page and its timeline for the next look. The JSON leaves `text` out when there is none.
  const SeenPage first = project.see_page("corvalen/Video.md").value();
  EXPECT_EQ(first, SeenPage{});
  EXPECT_EQ(json::to_string(first.serialize()), R"({"first":true,"timelines":{}})");

  // Nothing changed: the same answer of what was seen, and nothing new recorded.
  const Timeline before = Timeline::parse(timeline_file()).value();
  const SeenPage again = project.see_page("corvalen/Video.md").value();
  EXPECT_FALSE(again.first);
  EXPECT_EQ(again.text, page);
  ASSERT_EQ(again.timelines.size(), 1u);
  EXPECT_EQ(again.timelines.at("media/Video"), before);

  // Page and timeline both change between looks. The third look still answers the old text and
  // timeline while recording the new ones, which the fourth then returns, with the duration of
  // 8.0.
  p.put("media/Video/metadata.json", timeline_file("timeline-00000001", "8.0"));
  p.put("corvalen/Video.md", page + "more\n");
  const SeenPage third = project.see_page("corvalen/Video.md").value();
  EXPECT_EQ(third.text, page);
  EXPECT_EQ(third.timelines.at("media/Video"), before);
  const SeenPage fourth = project.see_page("corvalen/Video.md").value();
  EXPECT_EQ(fourth.text, page + "more\n");
  EXPECT_EQ(fourth.timelines.at("media/Video").scenes[0].duration, 8.0);
  EXPECT_EQ(json::to_string(SeenPage{false, "t", {}}.serialize()),
            R"({"first":false,"text":"t","timelines":{}})");
}

TEST(SeenPages, ATimelinePageIsKeyedByItsFolder) {
  MemoryProject p;
  Project& project = p.project();
  p.put("media/Video/metadata.json", timeline_file());
  const SeenPage first = project.see_page("media/Video").value();
  EXPECT_TRUE(first.first);
  EXPECT_TRUE(first.timelines.empty());
  // The trailing slash makes no difference to the key, so this is the page already seen above. It
  // has no text of its own; its content is in the timeline.
  const SeenPage second = project.see_page("media/Video/").value();
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.text, std::nullopt);
  EXPECT_EQ(second.timelines.count("media/Video"), 1u);
  EXPECT_EQ(project.seen().lock().baselines().count("media/Video"), 1u);
}

TEST(SeenPages, RefusalsAndPagesThatShowNothing) {
  MemoryProject p;
  Project& project = p.project();
  p.put("media/Video/metadata.json", timeline_file());
  p.put("clip.mp4", "x");
  // A timeline is a page by its folder, so its metadata file is not found as one even though it
  // exists.
  EXPECT_EQ(project.see_page("media/Video/metadata.json").error(),
            ProjectError(ProjectError::NotFound{"media/Video/metadata.json"}));
  EXPECT_EQ(project.see_page("gone.md").error(), ProjectError(ProjectError::NotFound{"gone.md"}));
  EXPECT_EQ(project.see_page("clip.mp4").value(), SeenPage{});
  // The same call again still answers a first look: a file that shows neither text nor a timeline
  // records nothing.
  EXPECT_EQ(project.see_page("clip.mp4").value(), SeenPage{});
  EXPECT_TRUE(project.seen().lock().baselines().empty());
}

TEST(SeenPages, SeeAllMarksEveryListedPage) {
  MemoryProject p;
  Project& project = p.project();
  p.put("media/Video/metadata.json", timeline_file());
  p.put("corvalen/Video.md", "```corvalen\nvideo: ../media/Video\n```\n");
  p.put("corvalen/Notes.md", "notes\n");
  ASSERT_TRUE(project.see_all().has_value());
  const Baselines seen = project.seen().lock().baselines();
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.at("corvalen/Notes.md"), "notes\n");
  // The expected baseline is the timeline parsed and written out again, so the formatting of the
  // file plays no part in it.
  EXPECT_EQ(seen.at("media/Video"), Timeline::parse(timeline_file()).value().to_json());
  const Pages pages = project.pages().value();
  for (const Page& page : pages.pages) {
    EXPECT_FALSE(page.updated) << page.entry.path;
  }
  EXPECT_FALSE(project.see_page("corvalen/Notes.md").value().first);
}

}  // namespace
}  // namespace corvalen
