/*
 * Checks how Project names, creates, renames, moves, archives, writes and duplicates the items of
 * a project. The fixture tests arrange a real temporary folder, call the operation and compare the
 * files on disk, while a few plain tests use a MemoryStore, where names differing only by case
 * stay apart on any platform. Besides the files, a project holds edit histories keyed by timeline
 * folder and baselines keyed by file path, and several tests follow these keys as their items
 * move. Expected refusals go through one helper that compares the whole tree before and after. The
 * last tests run the same operations from many threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/project.hpp"
#include "project_fixture.hpp"

namespace corvalen {
namespace {

using testing::ProjectFixture;

// This and the next helpers build complete errors, so a refusal is compared by its kind and by the
// name or path it carries, in the spelling expected.
ProjectError reserved(std::string name) {
  return ProjectError(ProjectError::ReservedForArchive{std::move(name)});
}
ProjectError not_found(std::string path) {
  return ProjectError(ProjectError::NotFound{std::move(path)});
}
ProjectError not_a_folder(std::string path) {
  return ProjectError(ProjectError::NotAFolder{std::move(path)});
}
ProjectError exists(std::string path) {
  return ProjectError(ProjectError::AlreadyExists{std::move(path)});
}
// Errors about the form of a name or path are PathErrors wrapped in a ProjectError.
ProjectError unusable(std::string name) {
  return ProjectError(PathError(PathError::UnusableName{std::move(name)}));
}
const ProjectError empty_name = ProjectError(PathError(PathError::EmptyName{}));
const ProjectError project_folder = ProjectError(ProjectError::ProjectFolderItself{});
const ProjectError archive_folder = ProjectError(ProjectError::ArchiveFolderItself{});
const ProjectError into_itself = ProjectError(ProjectError::IntoItself{});

// A history with one undo state whose timeline is default apart from its id. The id works as a tag
// that shows which history ended up under which key.
History history_of(std::string id) {
  return History{.undo = {Timeline{.id = std::move(id)}}};
}

class ProjectTree : public ProjectFixture {
 protected:
  // Runs an operation that must be refused and checks that it changed nothing.
  template <typename Op>
  void refused(Op op, const ProjectError& expected, const std::string& label) {
    // The operation comes in as a callable because this snapshot has to be taken before it runs.
    const auto before = tree();
    const auto answer = op();
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next case.
    ASSERT_FALSE(answer) << label << " gave " << (answer ? *answer : "");
    EXPECT_EQ(answer.error(), expected) << label << ": " << answer.error().message();
    // tree() holds folders as well as file contents, so a parent folder made before the refusal,
    // or a scratch file left behind, would show here.
    EXPECT_EQ(tree(), before) << label;
  }

  std::vector<std::string> history_keys() {
    // The handle is kept for the whole loop. Callers let go of their own handle before calling
    // this.
    const auto edits = project().lock_edits();
    std::vector<std::string> keys;
    // The keys come in the container's order, and the tests compare them with lists sorted by
    // path.
    for (const auto& [key, history] : edits.histories()) {
      keys.push_back(key);
    }
    return keys;
  }
};

using Keys = std::vector<std::string>;

// ---- Archive names and free names ------------------------------------------------------------

TEST(ProjectArchiveNames, ReservesEveryCaseOfTheArchiveNameButTheRealArchive) {
  struct Case {
    const char* path;
    std::optional<std::string> refused;
  };
  // Only the first part of a path matters, so "x/.Archive" passes. The exact ".archive" passes as
  // a parent of something but not alone as a name, while other spellings are refused in both
  // places. The bytes C4 B0 are a dotted capital I, which is not folded to a plain i.
  const Case cases[] = {
      {".archive", ".archive"},     {".ARCHIVE", ".ARCHIVE"},          {".Archive/x", ".Archive"},
      {".archive/x", std::nullopt}, {"x/.archive", std::nullopt},      {"x/.Archive", std::nullopt},
      {".archived", std::nullopt},  {".arch\xC4\xB0ve", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The error names just the offending first part as it was spelled: ".Archive/x" answers
    // ".Archive".
    const auto answer = Project::not_the_archive(c.path);
    if (c.refused) {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error(), reserved(*c.refused)) << c.path;
    } else {
      EXPECT_TRUE(answer) << c.path;
    }
  }
  EXPECT_EQ(reserved(".ARCHIVE").message(),
            "\".ARCHIVE\" is reserved for the project's archive; choose another name (archiving "
            "something puts it there)");
}

TEST(ProjectFreeNames, NumbersBeforeTheExtension) {
  auto store = std::make_shared<MemoryStore>();
  Project project(store, "p");
  for (const char* taken :
       {"f/clip.mp4", "f/clip 2.mp4", "f/a.tar.gz", "f/notes", "f/.env", "f/name.", "f/dir/x"}) {
    // Writing "f/dir/x" also makes "f/dir" exist, which is why "dir" counts as taken below.
    ASSERT_TRUE(store->write(taken, ""));
  }
  // The number goes before the last dot, so "a.tar.gz" gives "a.tar 2.gz". A leading dot starts no
  // extension (".env 2"), and a trailing dot is an empty one ("name 2."). A free name comes back
  // unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mp4", "clip 3.mp4"}, {"a.tar.gz", "a.tar 2.gz"}, {"notes", "notes 2"},
      {".env", ".env 2"},         {"name.", "name 2."},       {"dir", "dir 2"},
      {"free.md", "free.md"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(project.free_name("f", name), expected) << name;
  }
}

TEST_F(ProjectTree, FreeNamesFillGapsAndIgnoreLookalikes) {
  for (const char* taken : {"f/clip.mp4", "f/clip 2.mp4", "f/clip 02.mp4", "f/clip 4.mp4",
                            "f/clip 3.mp4.bak", "f/clip 3x.mp4"}) {
    put(taken);
  }
  // 2 and 4 are taken, so 3 is the first gap. "clip 3.mp4.bak" and "clip 3x.mp4" are other names
  // and do not occupy it.
  EXPECT_EQ(project().free_name("f", "clip.mp4"), "clip 3.mp4");
  EXPECT_EQ(project().create_file("f", "clip.mp4", "a").value(), "f/clip 3.mp4");
  // The call before filled 3 and 4 was there from the start, so the count goes on to 5.
  EXPECT_EQ(project().create_file("f", "clip.mp4", "b").value(), "f/clip 5.mp4");
  EXPECT_EQ(content("f/clip 5.mp4"), "b");
}

TEST(ProjectFreeNames, PageNamesSkipClaimedAndExistingPages) {
  auto store = std::make_shared<MemoryStore>();
  const Project project(store, "p");
  ASSERT_TRUE(store->write("corvalen/Script 2.md", ""));
  // Claimed names are kept in lower case with their extension, so letter case makes no difference
  // between pages.
  std::set<std::string> claimed{"overview.md"};
  // The call also adds the name it gives out to claimed, so each call sees the names given before
  // it.
  EXPECT_EQ(project.free_page_name("Overview", claimed), "Overview 2");
  EXPECT_TRUE(claimed.contains("overview 2.md"));
  EXPECT_EQ(project.free_page_name("OVERVIEW", claimed), "OVERVIEW 3");
  EXPECT_EQ(project.free_page_name("Script", claimed), "Script");
  // "Script" was claimed by the call above and "Script 2.md" exists in the store, so both sources
  // together lead to 3.
  EXPECT_EQ(project.free_page_name("Script", claimed), "Script 3");
}

// ---- Creating folders ------------------------------------------------------------------------

TEST_F(ProjectTree, CreateFolderTrimsNumbersAndRefusesInOrder) {
  folder("media");
  put("file.md");
  // Blanks and tabs around the name are cut off before it is used.
  EXPECT_EQ(project().create_folder("media", "  Takes \t").value(), "media/Takes");
  // "./media/" is brought to its plain form, so the clash with the first folder is found and the
  // answer carries no "./".
  EXPECT_EQ(project().create_folder("./media/", "Takes").value(), "media/Takes 2");
  EXPECT_TRUE(std::filesystem::is_directory(on_disk("media/Takes 2")));
}

TEST_F(ProjectTree, CreateFolderRefusals) {
  folder("media");
  folder("x");
  folder(".archive");
  put("file.md");
  auto create = [&](std::string parent, std::string name) {
    // Returns the call instead of making it, since refused has to look at the tree first. The
    // strings are captured by copy because the parameters are gone by the time it runs.
    return [=, this] { return project().create_folder(parent, name); };
  };
  refused(create("media", "a/b"), unusable("a/b"), "slash");
  refused(create("media", "   "), empty_name, "blank");
  // Both the parent and the name are wrong here, which pins down which of the two is reported.
  refused(create("../up", "a/b"), unusable("a/b"), "the name is tested first");
  refused(create("../up", "ok"), ProjectError(PathError(PathError::Leaves{"../up"})), "leaves");
  refused(create("missing", "ok"), not_found("missing"), "missing parent");
  refused(create("file.md", "ok"), not_a_folder("file.md"), "file parent");
  refused(create("", ".archive"), reserved(".archive"), "bare archive");
  // The error carries the trimmed name with its capitals kept.
  refused(create("", " .ARCHIVE "), reserved(".ARCHIVE"), "archive in capitals");
  // The archive's name is reserved directly in the project folder only.
  EXPECT_EQ(project().create_folder("x", ".archive").value(), "x/.archive");
  EXPECT_EQ(project().create_folder(".archive", "kept").value(), ".archive/kept");
}

TEST_F(ProjectTree, CreateFoldersMakesTheWholePath) {
  put("file.md");
  EXPECT_EQ(project().create_folders("a/b/c").value(), "a/b/c");
  // Unlike create_folder, this does not number an existing folder but returns its path.
  EXPECT_EQ(project().create_folders("a/b").value(), "a/b") << "an existing folder is fine";
  EXPECT_TRUE(std::filesystem::is_directory(on_disk("a/b/c")));
  refused([&] { return project().create_folders(""); }, empty_name, "project folder");
  // "a" already exists, yet the blank part is refused rather than skipped.
  refused([&] { return project().create_folders("a/ /c"); }, empty_name, "blank part");
  refused([&] { return project().create_folders(".Archive/x"); }, reserved(".Archive"), "archive");
  refused([&] { return project().create_folders("file.md"); }, not_a_folder("file.md"), "file");
}

// ---- Renaming and moving ---------------------------------------------------------------------

TEST_F(ProjectTree, RenameRules) {
  put("Notes.md", "n");
  put("other.md", "o");
  folder(".archive");
  put("a/x.md");
  // An item's own name does not count as taken, so this succeeds without a change.
  EXPECT_EQ(project().rename("Notes.md", "Notes.md").value(), "Notes.md");
  EXPECT_EQ(project().rename("a/x.md", "  y.md ").value(), "a/y.md");
  EXPECT_EQ(content("a/y.md"), "");
  // A change of letter case alone is allowed, even where the file system would report the new name
  // as present.
  EXPECT_EQ(project().rename("Notes.md", "notes.md").value(), "notes.md");
  EXPECT_EQ(content("notes.md"), "n");

  auto rename = [&](std::string path, std::string name) {
    return [=, this] { return project().rename(path, name); };
  };
  refused(rename("missing.md", "x"), not_found("missing.md"), "missing");
  refused(rename(".archive", "x"), archive_folder, "archive");
  refused(rename("", "x"), project_folder, "project folder");
  // The item is looked up before the new name is judged; create_folder tests the name first.
  refused(rename("missing.md", "a/b"), not_found("missing.md"), "missing before the name");
  refused(rename("notes.md", "a/b"), unusable("a/b"), "slash");
  refused(rename("notes.md", ".Archive"), reserved(".Archive"), "archive name");
  // A taken name is refused, where creating or moving would pick the next number.
  refused(rename("notes.md", "other.md"), exists("other.md"), "taken");
}

TEST(ProjectRename, ALetterCaseChangeIsLeftToTheStore) {
  // A store that keeps names apart by case refuses what a case-blind file system would allow.
  auto store = std::make_shared<MemoryStore>();
  ASSERT_TRUE(store->write("A.md", "upper"));
  ASSERT_TRUE(store->write("a.md", "lower"));
  Project project(store, "p");
  // Because only the case differs, Project skips its own test for a taken name and passes the
  // store's refusal on as an I/O error.
  EXPECT_EQ(project.rename("A.md", "a.md").error(),
            ProjectError::from(IoError{std::errc::file_exists, "a.md already exists"}));
  EXPECT_EQ(project.rename("A.md", "a.MD").value(), "a.MD");
  EXPECT_EQ(project.rename("a.MD", "b.md").value(), "b.md");
  // "a.mdx" is a longer name, not another case of "a.md", so the rename after it gets Project's
  // own AlreadyExists.
  EXPECT_EQ(project.rename("b.md", "a.mdx").value(), "a.mdx");
  EXPECT_EQ(project.rename("a.mdx", "a.md").error(), exists("a.md")) << "not a change of case";
  // The other file still has its own content, so none of the renames wrote over it.
  EXPECT_EQ(store->read("a.md").value(), "lower");
}

TEST_F(ProjectTree, MoveRules) {
  put("a/b/keep.md");
  put("a/x.md", "ax");
  put("x.md", "x");
  put("file.md");
  // Moving an item to where it already is keeps its path; it does not clash with itself and become
  // "x 2.md".
  EXPECT_EQ(project().move_into("a/x.md", "a").value(), "a/x.md") << "own parent";
  EXPECT_EQ(project().move_into("x.md", "a").value(), "a/x 2.md");
  EXPECT_EQ(content("a/x 2.md"), "x");
  // The empty path is the project folder. "x.md" is free there again, but the number gained
  // earlier stays part of the name.
  EXPECT_EQ(project().move_into("a/x 2.md", "").value(), "x 2.md");

  auto move = [&](std::string path, std::string target) {
    return [=, this] { return project().move_into(path, target); };
  };
  refused(move("nothing", "a"), not_found("nothing"), "missing item");
  refused(move("", "a"), project_folder, "project folder");
  refused(move("a", "missing"), not_found("missing"), "missing folder");
  refused(move("a", "file.md"), not_a_folder("file.md"), "into a file");
  // A folder cannot go below itself, as its target would move away with it.
  refused(move("a", "a/b"), into_itself, "below itself");
  refused(move("a", "a"), into_itself, "onto itself");
  folder(".archive");
  refused(move(".archive", "a"), archive_folder, "archive");
  folder("x/.Archive");
  // ".Archive" is an ordinary name inside x and becomes reserved only on reaching the project
  // folder.
  refused(move("x/.Archive", ""), reserved(".Archive"), "archive name in the project folder");
}

TEST_F(ProjectTree, MovingIntoTheArchiveIsNotArchiving) {
  put("clip.md", "c");
  folder(".archive/old");
  // The handle returned by lock() is a temporary and is gone at the end of this statement, before
  // the move needs the reviews.
  project().reviews().lock().start("clip.md", "before");
  EXPECT_EQ(project().move_into("clip.md", ".archive/old").value(), ".archive/old/clip.md");
  // The review moved along with the file. archive() would have dropped it, as the end of the next
  // test shows.
  EXPECT_EQ(project().review(".archive/old/clip.md").value(), "before");
}

TEST_F(ProjectTree, HistoriesAndBaselinesFollowRenamesAndMoves) {
  timeline("a/t");
  timeline("a/t/x");
  put("a/t/notes.md", "agent");
  put("b/notes.md", "agent");
  folder("c");
  {
    auto edits = project().lock_edits();
    // "a/t" and the nested "a/t/x" have to move together, while "a/tt" only shares leading letters
    // and must stay. A prefix test without the following slash would take it along.
    edits->emplace("a/t", history_of("timeline-00000001"));
    edits->emplace("a/t/x", history_of("timeline-00000002"));
    // No timeline exists at "b/t2", so this entry is a leftover that the later rename has to
    // replace.
    edits->emplace("b/t2", history_of("stale"));
    edits->emplace("a/tt", history_of("timeline-00000003"));
  }
  {
    Pending pending = project().reviews().lock();
    pending.start("a/t/notes.md", "before");
    // This file already lives in the target folder, so its baseline must survive the arrival of
    // "a/t" beside it.
    pending.start("b/notes.md", "b before");
  }
  project().seen().lock().start("a/t/notes.md", "seen");

  // The keys go from "a/t" to "b/t" and then to "b/t2", so the second step also proves that the
  // first one stored them correctly.
  EXPECT_EQ(project().move_into("a/t", "b").value(), "b/t");
  EXPECT_EQ(project().rename("b/t", "t2").value(), "b/t2");
  EXPECT_EQ(history_keys(), (Keys{"a/tt", "b/t2", "b/t2/x"}));
  {
    const auto edits = project().lock_edits();
    // The tag shows that the moved history won over the stale one.
    EXPECT_EQ(edits->at("b/t2"), history_of("timeline-00000001"));
    EXPECT_EQ(edits->at("b/t2/x"), history_of("timeline-00000002"));
  }
  EXPECT_EQ(project().reviews().lock().baselines(),
            (Baselines{{"b/notes.md", "b before"}, {"b/t2/notes.md", "before"}}));
  EXPECT_EQ(project().seen().lock().baselines(), (Baselines{{"a/t/notes.md", "seen"}}))
      << "the seen baselines stay";

  // A duplicate starts without history or baselines; archiving drops both.
  EXPECT_EQ(project().duplicate("b/t2").value(), "b/t2 copy");
  EXPECT_EQ(project().archive("b/t2").value(), ".archive/b/t2");
  EXPECT_EQ(history_keys(), (Keys{"a/tt"}));
  EXPECT_EQ(project().reviews().lock().baselines(), (Baselines{{"b/notes.md", "b before"}}));
  EXPECT_EQ(project().seen().lock().baselines(), (Baselines{{"a/t/notes.md", "seen"}}));
  // The copy counts itself, its metadata.json, notes.md, the folder x and the metadata.json inside
  // x, which makes 5.
  EXPECT_EQ(project().count("b/t2 copy").value(), 5u);
}

// ---- Archiving -------------------------------------------------------------------------------

TEST_F(ProjectTree, ArchiveKeepsTheOldRelativePathAndNumbersClashes) {
  put("a/b/x.md", "first");
  EXPECT_EQ(project().archive("a/b/x.md").value(), ".archive/a/b/x.md");
  put("a/b/x.md", "second");
  // The path is first brought to its plain form. The item archived earlier keeps its name and the
  // newcomer gets the number.
  EXPECT_EQ(project().archive("./a/b/x.md").value(), ".archive/a/b/x 2.md");
  EXPECT_EQ(content(".archive/a/b/x.md"), "first");
  EXPECT_EQ(content(".archive/a/b/x 2.md"), "second");

  refused([&] { return project().archive(".archive/a"); },
          ProjectError(ProjectError::AlreadyArchived{".archive/a"}), "archived");
  refused([&] { return project().archive(".archive"); }, archive_folder, "archive");
  // "/" is read as the project folder itself, not as a path outside the project.
  refused([&] { return project().archive("/"); }, project_folder, "project folder");
  refused([&] { return project().archive("gone"); }, not_found("gone"), "missing");
}

TEST_F(ProjectTree, ArchivingAFolderMergesIntoTheArchivedOne) {
  put(".archive/a/old.md", "old");
  put(".archive/a/same.md", "archived");
  put(".archive/a/sub/deep.md", "deep");
  put("a/same.md", "current");
  put("a/sub/new.md", "new");
  put("a/fresh.md", "fresh");
  // The answer is the plain folder path, although a file inside it was renamed on the way.
  EXPECT_EQ(project().archive("a").value(), ".archive/a");
  EXPECT_FALSE(std::filesystem::exists(on_disk("a")));
  // Only the clashing file is numbered: the archived "same.md" stays and the current one becomes
  // "same 2.md". "sub" exists on both sides, so its contents are joined instead of making a "sub
  // 2".
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{
                        {".archive", "/"},
                        {".archive/a", "/"},
                        {".archive/a/fresh.md", "fresh"},
                        {".archive/a/old.md", "old"},
                        {".archive/a/same 2.md", "current"},
                        {".archive/a/same.md", "archived"},
                        {".archive/a/sub", "/"},
                        {".archive/a/sub/deep.md", "deep"},
                        {".archive/a/sub/new.md", "new"},
                    }));
}

TEST_F(ProjectTree, ArchivingAFolderMergesNamesThatAreNotUtf8WithTheRest) {
  // The bytes FF, FE and FD never occur in UTF-8, but a Linux file name may hold them. In these
  // literals the character after each escape must not be a hex digit, or it would become part of
  // the escape.
  put(".archive/a/b\xff.md", "archived");
  put(".archive/a/d\xfe/old.md", "old");
  put("a/b\xff.md", "current");
  put("a/d\xfe/new.md", "new");
  put("a/e\xfd/inner.md", "inner");
  put("a/plain.md", "plain");
  EXPECT_EQ(project().archive("a").value(), ".archive/a");
  EXPECT_FALSE(std::filesystem::exists(on_disk("a")));
  // The clashing file is numbered byte for byte like any other, the "d" folders are joined, and
  // the "e" folder, which has no counterpart, arrives with its content.
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{
                        {".archive", "/"},
                        {".archive/a", "/"},
                        {".archive/a/b\xff 2.md", "current"},
                        {".archive/a/b\xff.md", "archived"},
                        {".archive/a/d\xfe", "/"},
                        {".archive/a/d\xfe/new.md", "new"},
                        {".archive/a/d\xfe/old.md", "old"},
                        {".archive/a/e\xfd", "/"},
                        {".archive/a/e\xfd/inner.md", "inner"},
                        {".archive/a/plain.md", "plain"},
                    }));
}

TEST_F(ProjectTree, ArchiveAFileWhereTheArchiveHoldsAFolderOfItsName) {
  put(".archive/a/inner.md");
  put("a", "file a");
  // Merging needs a folder on both sides. A file that meets a folder of its name is numbered
  // instead.
  EXPECT_EQ(project().archive("a").value(), ".archive/a 2");
  EXPECT_EQ(content(".archive/a 2"), "file a");
}

TEST_F(ProjectTree, ArchiveRoundTrip) {
  put("scenes/one/shot.png", "png");
  timeline("scenes/one/Video");
  const auto before = tree();
  const std::string archived = project().archive("scenes/one").value();
  EXPECT_EQ(archived, ".archive/scenes/one");
  EXPECT_FALSE(std::filesystem::exists(on_disk("scenes/one")));

  // Restoring: the item goes back to its old path and the emptied archive folders are pruned.
  {
    // The edits handle is held across both steps, so the move and the clean-up of the histories
    // under the old path are one unit to others who take it.
    const auto edits = project().lock_edits();
    ASSERT_EQ(project().merge_into(archived, "scenes/one").value(), "scenes/one");
    project().forget_departed_histories(edits.histories(), archived);
  }
  // Pruning starts at the parent, because "one" itself has already been moved out.
  ASSERT_TRUE(project().prune_archive(".archive/scenes"));
  auto expected = before;
  // The archive folder stays even when it is empty, and it did not exist when before was taken.
  expected[".archive"] = "/";
  EXPECT_EQ(tree(), expected);
}

TEST_F(ProjectTree, PruneArchiveStopsAtTheFirstFolderThatHoldsSomething) {
  folder(".archive/a/b");
  // Removes "b", then "a" because it became empty, and stops at the archive folder.
  EXPECT_TRUE(project().prune_archive(".archive/a/b"));
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{{".archive", "/"}}));

  folder(".archive/x/y");
  put(".archive/x/keep.md");
  // "y" goes, but "x" still holds a file, so the climb ends there.
  EXPECT_TRUE(project().prune_archive(".archive/x/y"));
  EXPECT_TRUE(std::filesystem::exists(on_disk(".archive/x/keep.md")));
  EXPECT_FALSE(std::filesystem::exists(on_disk(".archive/x/y")));

  // A path outside the archive is accepted without an error, while a missing folder inside it is
  // one.
  EXPECT_TRUE(project().prune_archive("outside"));
  EXPECT_FALSE(project().prune_archive(".archive/missing"));
}

TEST_F(ProjectTree, ForgetDepartedHistoriesKeepsTimelinesStillThere) {
  // Only this timeline exists on disk; the other keys below have nothing behind them.
  timeline("t/still");
  auto edits = project().lock_edits();
  edits->emplace("t/still", History{});
  edits->emplace("t/gone", History{});
  edits->emplace("other", History{});
  // Looks only at keys under "t": "t/gone" is dropped, and "other" survives although it has no
  // timeline either.
  project().forget_departed_histories(edits.histories(), "t");
  EXPECT_EQ(edits->size(), 2u);
  EXPECT_TRUE(edits->contains("t/still"));
  // The empty path covers the whole project, so "other" goes as well and one history is left.
  project().forget_departed_histories(edits.histories(), "");
  EXPECT_EQ(edits->size(), 1u);
}

// ---- Writing and duplicating -----------------------------------------------------------------

TEST_F(ProjectTree, WriteFileRefusals) {
  timeline("t");
  put("r/metadata.json", R"({"type":"recording"})");
  folder("dir");
  // The name metadata.json alone is not protected, and the missing folder is made along the way.
  EXPECT_EQ(project().write_file("plain/metadata.json", "{}").value(), "plain/metadata.json");
  EXPECT_EQ(project().write_file(".archive/note.md", "n").value(), ".archive/note.md");
  EXPECT_EQ(content(".archive/note.md"), "n");

  auto write = [&](std::string path) {
    return [=, this] { return project().write_file(path, "x"); };
  };
  refused(write(".archive"), archive_folder, "archive");
  refused(write(""), project_folder, "project folder");
  refused(write(".Archive/x.md"), reserved(".Archive"), "archive name");
  // What protects the file is its present content: a timeline here, a recording in the next case.
  refused(write("t/metadata.json"), ProjectError(ProjectError::TimelineOwnFile{"t/metadata.json"}),
          "timeline file");
  refused(write("r/metadata.json"), ProjectError(ProjectError::RecordingOwnFile{"r/metadata.json"}),
          "recording file");
  refused(write("dir"), exists("dir"), "folder");
}

TEST_F(ProjectTree, WriteTextEndsAReviewOnlyWhenItRestoresTheBaseline) {
  put("page.md", "agent version");
  project().reviews().lock().start("page.md", "original");
  // One letter differs, so the review stays open with its old baseline.
  EXPECT_EQ(project().write_text("page.md", "originaL").value(), "page.md");
  EXPECT_EQ(project().review("page.md").value(), "original");
  // The content now equals the baseline exactly, which ends the review. The baseline is found
  // although the path is spelled with "./".
  EXPECT_EQ(project().write_text("./page.md", "original").value(), "page.md");
  EXPECT_EQ(project().review("page.md").value(), std::nullopt);
  EXPECT_EQ(content("page.md"), "original");
}

TEST_F(ProjectTree, DuplicateNamesCopies) {
  put("clip.mp4", "video");
  put("Shots/a.png", "a");
  put(".env", "e");
  folder(".archive");
  // "copy" goes before the extension, and a further copy is numbered after that word, giving "clip
  // copy 2.mp4".
  EXPECT_EQ(project().duplicate("clip.mp4").value(), "clip copy.mp4");
  EXPECT_EQ(project().duplicate("clip.mp4").value(), "clip copy 2.mp4");
  EXPECT_EQ(content("clip copy 2.mp4"), "video");
  EXPECT_EQ(project().duplicate("Shots").value(), "Shots copy");
  EXPECT_EQ(content("Shots copy/a.png"), "a");
  // The leading dot starts no extension, so the addition goes to the end.
  EXPECT_EQ(project().duplicate(".env").value(), ".env copy");
  EXPECT_EQ(project().duplicate(".env").value(), ".env copy 2");
  refused([&] { return project().duplicate(".archive"); }, archive_folder, "archive");
  refused([&] { return project().duplicate(""); }, project_folder, "project folder");
  refused([&] { return project().duplicate("none"); }, not_found("none"), "missing");
}

// ---- Free paths and new files ----------------------------------------------------------------

TEST_F(ProjectTree, FreePathCreatesOnlyTheFolder) {
  put("media/media.png");
  put("file.md");
  EXPECT_EQ(project().free_path("media", " media.png ").value(), "media/media 2.png");
  EXPECT_EQ(project().free_path("new/folder", "a.png").value(), "new/folder/a.png");
  EXPECT_TRUE(std::filesystem::is_directory(on_disk("new/folder")));
  // The name is not claimed by this call, so a second caller could be given the same path.
  // create_file claims it together with the content.
  EXPECT_FALSE(std::filesystem::exists(on_disk("new/folder/a.png")));
  refused([&] { return project().free_path("file.md", "a.png"); }, not_a_folder("file.md"), "file");
  refused([&] { return project().free_path("", ".archive"); }, reserved(".archive"), "archive");
  // The name is tested before the folder is made; otherwise refused would find a new folder "x".
  refused([&] { return project().free_path("x", ""); }, empty_name, "empty");
}

TEST_F(ProjectTree, CreateFileClaimsAFreeNameWithTheWholeContent) {
  put("media/media.png", "first");
  EXPECT_EQ(project().create_file("media", "media.png", "second").value(), "media/media 2.png");
  EXPECT_EQ(project().create_file("new", "take.wav", "").value(), "new/take.wav");
  EXPECT_EQ(content("media/media.png"), "first");
  EXPECT_EQ(content("media/media 2.png"), "second");
  EXPECT_EQ(content("new/take.wav"), "");
  refused([&] { return project().create_file("media/media.png", "x", "y"); },
          not_a_folder("media/media.png"), "file");
  refused([&] { return project().create_file("", ".ARCHIVE", "y"); }, reserved(".ARCHIVE"),
          "archive");
  // Only the original and the numbered file may be there.
  const auto listed = project().list("media").value();
  EXPECT_EQ(listed.size(), 2u) << "no scratch file is left behind";
}

// ---- Parallel callers ------------------------------------------------------------------------

TEST_F(ProjectTree, ParallelCreatorsGetDifferentNamesAndLoseNothing) {
  constexpr int threads = 16;
  constexpr int per_thread = 8;
  // A second project object over the same folder shares no lock with the first.
  const auto other = OpenProject::open(folder_.path()).value();
  // Both vectors have their full size before the threads start, and each thread writes only to its
  // own element, so they need no lock.
  std::vector<std::vector<std::pair<std::string, std::string>>> made(threads);
  std::vector<std::string> failures(threads);
  {
    // std::jthread joins when it is destroyed, so every worker has finished at the end of this
    // block and the results can be read below.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        // Even threads use the fixture's project and odd ones the second, so different names
        // cannot come from a lock inside one object alone.
        Project& target = t % 2 == 0 ? project() : *other.project;
        for (int i = 0; i < per_thread; ++i) {
          // Content and length differ for each call, so a mixed or cut file cannot pass for
          // another. For t = 2 and i = 3 it is 1077 times "c" followed by "203".
          const std::string bytes = std::string(1000 + t * 37 + i, static_cast<char>('a' + t)) +
                                    std::to_string(t * 100 + i);
          auto path = target.create_file("media", "media.png", bytes);
          auto dir = target.create_folder("media", "Takes");
          if (!path || !dir) {
            failures[t] = (path ? dir.error() : path.error()).message();
            return;
          }
          made[t].emplace_back(*path, bytes);
          made[t].emplace_back(*dir, "/");
        }
      });
    }
  }
  for (const auto& failure : failures) {
    EXPECT_EQ(failure, "");
  }
  std::map<std::string, std::string> expected;
  for (const auto& list : made) {
    for (const auto& [path, bytes] : list) {
      // emplace reports false when the path is already in the map, which means two calls were
      // given the same name.
      EXPECT_TRUE(expected.emplace(path, bytes).second) << path << " was handed out twice";
    }
  }
  // No call returned this folder; the workers' own calls created it.
  expected["media"] = "/";
  // 16 threads make 8 files and 8 folders each, 256 items, and "media" itself brings the total to
  // 257.
  EXPECT_EQ(expected.size(), 1u + 2u * threads * per_thread);
  EXPECT_EQ(tree(), expected) << "every file is whole under its own name, nothing else is left";
}

TEST_F(ProjectTree, ParallelMovesAndDuplicatesNeverReplaceAnything) {
  constexpr int threads = 12;
  for (int t = 0; t < threads; ++t) {
    // The files share the name "x.md" but differ in content, so every move into "out" competes for
    // the same name.
    put("in/" + std::to_string(t) + "/x.md", "x" + std::to_string(t));
  }
  put("clip.md", "clip");
  folder("out");
  std::vector<std::string> failures(threads);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        // The moves need different numbers in "out" while the copies need different numbers in the
        // project folder, all at the same time.
        auto moved = project().move_into("in/" + std::to_string(t) + "/x.md", "out");
        auto copied = project().duplicate("clip.md");
        if (!moved || !copied) {
          failures[t] = (moved ? copied.error() : moved.error()).message();
        }
      });
    }
  }
  for (const auto& failure : failures) {
    EXPECT_EQ(failure, "");
  }
  std::multiset<std::string> moved_contents;
  // Kept in a variable because a loop directly over list("out").value() could refer to a result
  // that is already destroyed.
  const auto out = project().list("out").value();
  for (const auto& entry : out) {
    // Which thread gets which number changes from run to run, so contents are compared and not
    // names. In a multiset, a lost or doubled file changes the outcome.
    moved_contents.insert(content(entry.path));
  }
  std::multiset<std::string> expected;
  for (int t = 0; t < threads; ++t) {
    expected.insert("x" + std::to_string(t));
  }
  EXPECT_EQ(moved_contents, expected);
  // 3 + 12 gives 15 entries. A copy that replaced another would leave fewer.
  EXPECT_EQ(project().list("").value().size(), 3u + threads) << "in, out, clip.md and the copies";
}

}  // namespace
}  // namespace corvalen
