/*
 * Checks how a project is opened and read: listing, walking, searching, counting and reading text.
 * Most tests use real temporary folders, a few a MemoryStore. An opened project carries two sets
 * of baselines, reviews and seen, kept in files named after the canonical root path. The review
 * set also feeds the review flags of listings, and asking for a review drops baselines of files
 * that are gone. Calls answer with a value or a typed error, and both are compared whole,
 * including the order of entries.
 */
#include "corvalen/project.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/open_project.hpp"
#include "project_fixture.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

using testing::ProjectFixture;
using testing::TempFolder;

std::vector<std::string> paths_of(const std::vector<Entry>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) {
    paths.push_back(entry.path);
  }
  return paths;
}

using Paths = std::vector<std::string>;

// ---- Opening -------------------------------------------------------------------------------

TEST(OpenProjectTest, OpensThroughALinkAtTheCanonicalRootWithBaselineFolders) {
  TempFolder place;
  TempFolder config;
  std::filesystem::create_directory(place.path() / "Film");
  // Opening through the link must leave no trace of it: root, name and baseline file follow the
  // folder it points to, so both ways in reach the same baselines.
  std::filesystem::create_directory_symlink(place.path() / "Film", place.path() / "link");

  const auto reviews = config.path() / "reviews";
  const auto open = OpenProject::open_keeping_reviews(place.path() / "link", reviews).value();
  EXPECT_EQ(open.root, place.path() / "Film");
  EXPECT_EQ(open.project->name(), "Film");
  EXPECT_TRUE(std::filesystem::is_directory(reviews));
  // The seen baselines get a folder beside the given reviews folder, not inside it.
  EXPECT_TRUE(std::filesystem::is_directory(config.path() / "seen"));

  const std::string root = (place.path() / "Film").string();
  const ProjectInfo info = open.info();
  EXPECT_EQ(info, (ProjectInfo{.name = "Film", .root = root}));

  const std::string file = OpenProject::baseline_file_name(root);
  EXPECT_EQ(open.project->reviews().file(), file);
  EXPECT_EQ(open.project->seen().file(), file);
  EXPECT_EQ(open.project->reviews().project(), root);
  // Sixteen hexadecimal digits for a 64-bit hash, and five characters for ".json".
  EXPECT_EQ(file.size(), 16u + 5u);

  // The same folder always maps to the same files; another folder to others.
  const auto again = OpenProject::open_keeping_reviews(place.path() / "Film", reviews).value();
  EXPECT_EQ(again.project->reviews().file(), file);
  EXPECT_NE(again.project.get(), open.project.get()) << "each opening has its own project";
  EXPECT_NE(OpenProject::baseline_file_name(place.path().string()), file);
}

TEST(OpenProjectTest, BaselineFileNameIsTheFnv1aHashOfTheRoot) {
  // Hashing no bytes leaves the 64-bit FNV-1a start value as it is. For "a" that value is xored
  // with 0x61 and multiplied by the FNV prime, which gives the second name. The name is the only
  // tie between a folder and its saved baselines, so a changed hash would lose sight of those
  // already saved.
  EXPECT_EQ(OpenProject::baseline_file_name(""), "cbf29ce484222325.json");
  EXPECT_EQ(OpenProject::baseline_file_name("a"), "af63dc4c8601ec8c.json");
}

TEST(OpenProjectTest, KeepsBaselinesAcrossOpeningsButNotAcrossProjects) {
  TempFolder one;
  TempFolder two;
  TempFolder config;
  const auto reviews = config.path() / "reviews";
  {
    // The block destroys the first opening before the folder is opened again, so the baselines
    // found below must have come from the files in the configuration folder.
    const auto open = OpenProject::open_keeping_reviews(one.path(), reviews).value();
    open.project->reviews().lock().start("a.md", "before");
    open.project->seen().lock().start("corvalen/Page.md", "seen");
  }
  // The file has to exist by the time its review is asked for, since baselines of vanished files
  // are dropped then. No such file is made for corvalen/Page.md, and its seen baseline is kept all
  // the same.
  std::ofstream(one.path() / "a.md") << "after";
  const auto reopened = OpenProject::open_keeping_reviews(one.path(), reviews).value();
  EXPECT_EQ(reopened.project->review("a.md").value(), "before");
  EXPECT_EQ(reopened.project->seen().lock().baselines(), (Baselines{{"corvalen/Page.md", "seen"}}));
  // Same reviews folder but another root, hence another file name and an empty set.
  const auto other = OpenProject::open_keeping_reviews(two.path(), reviews).value();
  EXPECT_TRUE(other.project->reviews().lock().baselines().empty());
}

TEST(OpenProjectTest, RefusesWhatIsNotAFolder) {
  TempFolder place;
  std::ofstream(place.path() / "file") << "x";
  const auto missing = OpenProject::open(place.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, std::errc::no_such_file_or_directory);
  const auto file = OpenProject::open(place.path() / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, (place.path() / "file").string() + " is not a folder");
}

TEST(OpenProjectTest, OpenKeepsBothSetsInMemory) {
  TempFolder place;
  const auto open = OpenProject::open(place.path()).value();
  EXPECT_EQ(open.project->reviews().file(), "reviews.json");
  EXPECT_EQ(open.project->seen().project(), "");
  // Two stores keep the sets apart, so what is saved for one cannot land in the file of the other.
  EXPECT_NE(open.project->reviews().store(), open.project->seen().store());
}

// ---- Listing -------------------------------------------------------------------------------

class ProjectListing : public ProjectFixture {};

TEST_F(ProjectListing, FoldersFirstByLowerCasedNameArchiveLast) {
  put("b.txt", "bb");
  put("a.md", "a");
  folder("C");
  folder(".archive");
  put("Ölfilm.mp4");
  put("zebra.PNG");
  put(".hidden");
  const auto entries = project().list("").value();
  // The folder C leads although "." sorts before letters, and .archive closes the list although it
  // is a folder too. Among the files, lower-casing puts zebra.PNG after b.txt, and Ö comes after z
  // because its code lies above the ASCII letters.
  EXPECT_EQ(paths_of(entries),
            (Paths{"C", ".hidden", "a.md", "b.txt", "zebra.PNG", "Ölfilm.mp4", ".archive"}));
  EXPECT_EQ(paths_of(project().list("/").value()), paths_of(entries));
  // A folder has no size at all, while the empty file below has size 0; callers can tell the two
  // apart.
  EXPECT_EQ(entries[0], (Entry{.name = "C", .path = "C", .kind = EntryKind::Folder}));
  EXPECT_EQ(entries[1], (Entry{.name = ".hidden", .path = ".hidden", .size = 0, .hidden = true}));
  EXPECT_EQ(entries[3],
            (Entry{.name = "b.txt", .path = "b.txt", .media = MediaKind::Text, .size = 2}));
  // The extension is matched without regard to case, so .PNG counts as an image.
  EXPECT_EQ(entries[4].media, MediaKind::Image);
  EXPECT_EQ(entries[5].media, MediaKind::Video);
  EXPECT_TRUE(entries[6].hidden);
}

TEST_F(ProjectListing, TimelinesAndRecordingsHideTheirOwnFile) {
  timeline("media/Video");
  put("media/Video/media/a.png");
  put("media/Take/metadata.json", R"({"type":"recording"})");
  put("media/Plain/metadata.json", R"({"type":"Timeline"})");
  // The type in metadata.json decides the kind, and it has to match exactly: "Timeline" with a
  // capital leaves Plain an ordinary folder. All three kinds sort together by name.
  const auto media = project().list("media").value();
  ASSERT_EQ(media.size(), 3u);
  EXPECT_EQ(media[0], (Entry{.name = "Plain", .path = "media/Plain", .kind = EntryKind::Folder}));
  EXPECT_EQ(media[1].kind, EntryKind::Recording);
  EXPECT_EQ(media[2], (Entry{.name = "Video", .path = "media/Video", .kind = EntryKind::Timeline}));
  // Inside a timeline its metadata.json is left out of the listing, but in Plain the same file
  // name is just a file and is shown.
  EXPECT_EQ(paths_of(project().list("media/Video").value()), (Paths{"media/Video/media"}));
  EXPECT_EQ(paths_of(project().list("media/Plain").value()), (Paths{"media/Plain/metadata.json"}));
}

TEST_F(ProjectListing, RefusesFilesMissingPathsAndPathsThatLeave) {
  put("a.md");
  EXPECT_EQ(project().list("a.md").error(), ProjectError(ProjectError::NotAFolder{"a.md"}));
  // The error carries the normalised path, without the trailing slash, whereas a path that leaves
  // the project is quoted as it was given.
  EXPECT_EQ(project().list("x/").error(), ProjectError(ProjectError::NotFound{"x"}));
  EXPECT_EQ(project().list("../x").error().message(), "\"../x\" leaves the project folder");
}

TEST_F(ProjectListing, ReviewFlagsFilesAndTheFoldersOnTheirPath) {
  put("a/b/notes.md", "agent text");
  put("a/other.md");
  put("ab.md");
  project().reviews().lock().start("a/b/notes.md", "before");
  const auto top = project().list("").value();
  EXPECT_TRUE(top[0].review) << top[0].path;
  EXPECT_FALSE(top[1].review) << top[1].path;
  const auto inner = project().list("a").value();
  EXPECT_EQ(paths_of(inner), (Paths{"a/b", "a/other.md"}));
  EXPECT_TRUE(inner[0].review);
  EXPECT_FALSE(inner[1].review);
  EXPECT_TRUE(project().list("a/b").value()[0].review);
  EXPECT_EQ(json::to_string(project().list("a/b").value()[0].to_json()),
            R"({"hidden":false,"kind":"file","media":"text","name":"notes.md",)"
            R"("path":"a/b/notes.md","review":true,"size":10})");
  // The size key is absent for the folder and 0 for the empty file, so a reader of the JSON must
  // expect it to be missing.
  EXPECT_EQ(
      json::to_string(Entry::to_json(project().list("a").value())),
      R"([{"hidden":false,"kind":"folder","media":"other","name":"b","path":"a/b","review":true},)"
      R"({"hidden":false,"kind":"file","media":"text","name":"other.md","path":"a/other.md","size":0}])");
}

TEST_F(ProjectListing, BaselinesOfVanishedFilesAreDroppedAndSaved) {
  put("gone.md", "x");
  put("kept.md", "y");
  {
    // The lock ends with this block, before review() below works on the same set.
    Pending pending = project().reviews().lock();
    pending.start("gone.md", "before");
    pending.start("kept.md", "before");
  }
  std::filesystem::remove(on_disk("gone.md"));
  // Asking for a review also clears out entries whose files are gone. The second call finds its
  // baseline although it is asked with "./", as paths are normalised before the lookup.
  EXPECT_EQ(project().review("gone.md").value(), std::nullopt);
  EXPECT_EQ(project().review("./kept.md").value(), "before");
  // Reads the saved file and not the set in memory, so the test fails if the drop was made but not
  // written.
  const auto file = reviews_folder() / project().reviews().file();
  std::ifstream in(file);
  const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(review::Saved::parse(saved)->baselines, (Baselines{{"kept.md", "before"}}));
  EXPECT_EQ(project().review("..").error().message(), "\"..\" leaves the project folder");
}

// ---- Walking and searching -----------------------------------------------------------------

class ProjectWalk : public ProjectFixture {
 protected:
  // The tree holds what the walk's flags must tell apart: plain items, hidden ones, archived ones,
  // and .archive/.dot, which is both hidden and archived. put makes the parent folders.
  ProjectWalk() {
    put("a/b/c/deep.md");
    put("a/.cache/x");
    put(".env");
    put(".archive/old.md");
    put(".archive/.dot");
    put(".archive/a/gone.md");
    put("top.md");
  }
};

TEST_F(ProjectWalk, FlagsAndDepthDecideWhatIsIncluded) {
  struct Case {
    std::uint64_t depth;
    bool hidden;
    bool archive;
    Paths expected;
  };
  // Depth counts levels below the starting folder, and 0 acts like 1. The name .archive begins
  // with a dot, yet the hidden flag alone does not bring it in; the archive flag does, and then
  // .archive/.dot still needs the hidden flag as well. The answers run in path order, so .archive
  // comes first here and not last as in a listing.
  const Case cases[] = {
      {1, false, false, {"a", "top.md"}},
      {0, false, false, {"a", "top.md"}},
      {2, false, false, {"a", "a/b", "top.md"}},
      {Project::whole_tree, false, false, {"a", "a/b", "a/b/c", "a/b/c/deep.md", "top.md"}},
      {Project::whole_tree,
       true,
       false,
       {".env", "a", "a/.cache", "a/.cache/x", "a/b", "a/b/c", "a/b/c/deep.md", "top.md"}},
      {Project::whole_tree,
       false,
       true,
       {".archive", ".archive/a", ".archive/a/gone.md", ".archive/old.md", "a", "a/b", "a/b/c",
        "a/b/c/deep.md", "top.md"}},
      {1, true, true, {".archive", ".env", "a", "top.md"}},
      {2,
       true,
       true,
       {".archive", ".archive/.dot", ".archive/a", ".archive/old.md", ".env", "a", "a/.cache",
        "a/b", "top.md"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_of(project().walk("", c.depth, c.hidden, c.archive).value()), c.expected)
        << c.depth << c.hidden << c.archive;
  }
  // A listing shows hidden items, so the walk needs that flag to match it. Both children of a are
  // folders, so the two orders agree here.
  EXPECT_EQ(project().walk("a", 1, true, false).value(), project().list("a").value());
  EXPECT_EQ(project().walk("top.md", 1, false, false).error(),
            ProjectError(ProjectError::NotAFolder{"top.md"}));
}

TEST_F(ProjectWalk, SearchMatchesLowerCasedNamesPrefixesFirst) {
  put("media/clip.mp4");
  put("my clip.mov");
  put("clips/x.md");
  put("CLIP/inside.md");
  put(".archive/clip old.mp4");
  // The query is trimmed and lower-cased to "clip". Just the last part of a path is compared:
  // media/clip.mp4 matches by its own name, while CLIP/inside.md is left out although its folder
  // matches.
  EXPECT_EQ(paths_of(project().search("  CLIP ", false, false).value()),
            (Paths{"CLIP", "clips", "media/clip.mp4", "my clip.mov"}));
  EXPECT_EQ(paths_of(project().search("clip", false, true).value()),
            (Paths{".archive/clip old.mp4", "CLIP", "clips", "media/clip.mp4", "my clip.mov"}));
  // A blank query finds nothing, not everything, even with both flags set.
  EXPECT_TRUE(project().search(" \t", true, true).value().empty());
  // Names hold no slash, so a query with one finds nothing, although inside.md itself exists.
  EXPECT_TRUE(project().search("inside.md/", false, false).value().empty());
  EXPECT_EQ(paths_of(project().search("b/c", false, false).value()), Paths{})
      << "the folder part of a path is not searched";
  EXPECT_EQ(paths_of(project().search("ÖL", false, false).value()), Paths{});
  put("Ölfilm.md");
  // Lower-casing reaches beyond ASCII: the query and the name meet as "öl".
  EXPECT_EQ(paths_of(project().search("öL", false, false).value()), (Paths{"Ölfilm.md"}));
}

TEST_F(ProjectWalk, SearchAnswersAtMost200) {
  // Starting at 1000 keeps the numbers at four digits, so path order is number order. The files
  // run up to 1204, and the cap of 200 cuts the answer after 1199.
  for (int i = 0; i < 205; ++i) {
    put("many/shot " + std::to_string(1000 + i) + ".png");
  }
  const auto found = project().search("shot", false, false).value();
  ASSERT_EQ(found.size(), 200u);
  EXPECT_EQ(found.front().path, "many/shot 1000.png");
  EXPECT_EQ(found.back().path, "many/shot 1199.png");
}

// ---- Counting and reading ------------------------------------------------------------------

class ProjectCount : public ProjectFixture {};

TEST_F(ProjectCount, CountsItemsButNotTheProjectOrArchiveFolder) {
  put("one.md");
  EXPECT_EQ(project().count("").value(), 1u);
  EXPECT_EQ(project().count("one.md").value(), 1u);
  folder("empty");
  // A folder counts itself, so an empty one gives 1, while .archive below gives just its two
  // files.
  EXPECT_EQ(project().count("empty").value(), 1u);
  put(".archive/x.md");
  put(".archive/y.md");
  EXPECT_EQ(project().count(".archive").value(), 2u);
  put("a/b/c.md");
  EXPECT_EQ(project().count("a").value(), 3u);
  // one.md, empty, the two archived files, a, a/b and a/b/c.md make 7. The content of .archive
  // counts although the folder itself does not.
  EXPECT_EQ(project().count("").value(), 7u);
  EXPECT_EQ(project().count("nothing").error(), ProjectError(ProjectError::NotFound{"nothing"}));
}

TEST_F(ProjectCount, ReadTextAppliesTheLimitBeforeReading) {
  // The limit is inclusive: this file is read, and one byte more is refused.
  put("exact.txt", std::string(Project::text_limit, 'a'));
  put("over.mp4", std::string(Project::text_limit + 1, 'a'));
  // The literal is split because b is a hexadecimal digit, so "\xffb" would be read as one escape.
  put("bad.txt",
      "a\xff"
      "b");
  folder("dir");
  EXPECT_EQ(project().read_text("exact.txt").value().size(), Project::text_limit);
  const auto over = project().read_text("over.mp4");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ProjectError(ProjectError::TooLarge{"over.mp4", Project::text_limit + 1,
                                                              Project::text_limit}));
  EXPECT_EQ(over.error().message(),
            "\"over.mp4\" is 2097153 bytes, more than the 2097152 a text file can be read at");
  // 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, three bytes long, so the text returned
  // is longer than the file: 3 bytes become 5.
  EXPECT_EQ(project().read_text("bad.txt").value(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(project().read_text("dir").error(), ProjectError(ProjectError::NotFound{"dir"}));
  EXPECT_EQ(project().read_text("none").error(), ProjectError(ProjectError::NotFound{"none"}));
}

TEST(ProjectReadText, RefusesALargeFileInAMemoryStoreToo) {
  auto store = std::make_shared<MemoryStore>();
  // Seven bytes over, so the error below must report the real size and not just the limit plus
  // one.
  ASSERT_TRUE(store->write("a/big.bin", std::string(Project::text_limit + 7, '\0')));
  const Project project(store, "p");
  EXPECT_EQ(project.read_text("a/big.bin").error(),
            ProjectError(
                ProjectError::TooLarge{"a/big.bin", Project::text_limit + 7, Project::text_limit}));
}

TEST(ProjectFolderType, ReadsOnlyAStringTypeOfOneObject) {
  struct Case {
    const char* content;
    std::optional<std::string> type;
    EntryKind kind;
  };
  // The type is returned as written, but the kind needs an exact match, so "Timeline" has a type
  // and still makes a plain folder. A doubled key, an array around the object or a second object
  // after the first leaves the file without a type.
  const Case cases[] = {
      {R"({"type":"timeline"})", "timeline", EntryKind::Timeline},
      {R"(  {"type":"recording","x":1} )", "recording", EntryKind::Recording},
      {R"({"type":"Timeline"})", "Timeline", EntryKind::Folder},
      {R"({"type":3})", std::nullopt, EntryKind::Folder},
      {R"({"type":null})", std::nullopt, EntryKind::Folder},
      {R"({"Type":"timeline"})", std::nullopt, EntryKind::Folder},
      {R"({"type":"timeline","type":"timeline"})", std::nullopt, EntryKind::Folder},
      {R"([{"type":"timeline"}])", std::nullopt, EntryKind::Folder},
      {R"({"type":"timeline"} {})", std::nullopt, EntryKind::Folder},
      {"", std::nullopt, EntryKind::Folder},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    ASSERT_TRUE(store.write("t/metadata.json", c.content));
    EXPECT_EQ(Project::folder_type(store, "t"), c.type) << c.content;
    EXPECT_EQ(Project::folder_kind(store, "t"), c.kind) << c.content;
  }
  MemoryStore store;
  ASSERT_TRUE(store.write("metadata.json", R"({"type":"timeline"})"));
  // The empty name stands for the store's root, so the file looked up is metadata.json with no
  // folder in front.
  EXPECT_EQ(Project::folder_type(store, ""), "timeline");
  EXPECT_EQ(Project::folder_type(store, "missing"), std::nullopt);
}

}  // namespace
}  // namespace corvalen
