/*
 * Sends file requests to a project and compares the exact JSON or error text, then looks at the
 * disk for what the answer does not show. It covers listing, naming, duplicating, and the way into
 * and out of the archive. Requests come as an array of positional arguments or as an object with
 * named fields. Lists of exchanges build on one another, so inserting or reordering one can change
 * the expected names and counts after it. The .archive folder mirrors the original paths, and
 * restoring relies on that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/request.hpp"
#include "request_fixture.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

class RequestFiles : public testing::RequestFixture {};

using testing::Exchange;

TEST_F(RequestFiles, DirectRequestsAnswerTheirOperationsAsJson) {
  put("notes/a.md", "hello");
  put("notes/.hidden.txt", "h");
  folder("notes/sub");
  put("corvalen/Overview.md", "# Overview\n");
  // Folders come first in a listing, and sizes are in bytes, 5 for "hello". The count of 4 is the
  // notes folder itself, its subfolder and two files. Creating "sub" again yields "sub 2" instead
  // of failing, and a hidden file is found by search only when the extra argument is true.
  const std::vector<Exchange> exchanges = {
      {R"({"request":"list","path":"notes"})",
       R"([{"hidden":false,"kind":"folder","media":"other","name":"sub","path":"notes/sub"},)"
       R"({"hidden":true,"kind":"file","media":"text","name":".hidden.txt","path":"notes/.hidden.txt","size":1},)"
       R"({"hidden":false,"kind":"file","media":"text","name":"a.md","path":"notes/a.md","size":5}])"},
      {R"(["list","nowhere"])", "\"nowhere\" does not exist"},
      {R"(["list","../up"])", "\"../up\" leaves the project folder"},
      {R"(["count","notes"])", "4"},
      {R"(["readText","notes/a.md"])", R"("hello")"},
      {R"(["createFolder","notes","sub"])", R"("notes/sub 2")"},
      {R"(["rename","notes/a.md","b.md"])", R"("notes/b.md")"},
      {R"(["move","notes/b.md","notes/sub"])", R"("notes/sub/b.md")"},
      {R"(["search","hidden"])", "[]"},
      {R"(["search","hidden",true])",
       R"([{"hidden":true,"kind":"file","media":"text","name":".hidden.txt","path":"notes/.hidden.txt","size":1}])"},
      {R"({"request":"pages"})",
       R"({"pages":[{"entry":{"hidden":false,"kind":"file","media":"text","name":"Overview.md",)"
       R"("path":"corvalen/Overview.md","size":11},"title":"Overview","updated":true}],"setUp":true})"},
      {R"(["archive","notes/sub/b.md"])", R"(".archive/notes/sub/b.md")"},
  };
  expect_said(exchanges);
}

TEST_F(RequestFiles, DuplicatesTakeTheFirstFreeCopyName) {
  put("notes/Overview.md", "# O");
  put("cut.final.mp4", "v");
  put(".env", "x");
  put("media/shots/one.png", "1");
  put("media/two.png", "2");
  // Copies are numbered from the second one on, and a refused request uses up no number: "copy 2"
  // is followed by "copy 3". The suffix goes before the last extension only, as in "cut.final
  // copy.mp4", and a name such as ".env" counts as having no extension.
  const std::vector<Exchange> exchanges = {
      {R"(["duplicate","notes/Overview.md"])", R"("notes/Overview copy.md")"},
      {R"(["duplicate","notes/Overview.md"])", R"("notes/Overview copy 2.md")"},
      {R"(["duplicate","/notes//Overview.md"])",
       "\"/notes//Overview.md\" is an absolute path; use a path relative to the project folder"},
      {R"(["duplicate","notes/Overview.md"])", R"("notes/Overview copy 3.md")"},
      {R"(["duplicate","cut.final.mp4"])", R"("cut.final copy.mp4")"},
      {R"(["duplicate",".env"])", R"(".env copy")"},
      {R"(["duplicate","media"])", R"("media copy")"},
      {R"(["duplicate",""])", "the project folder itself cannot be changed that way"},
      {R"(["duplicate","gone.md"])", "\"gone.md\" does not exist"},
  };
  expect_said(exchanges);
  // Checks that contents were copied too, including a file in a nested folder, and not just the
  // names.
  EXPECT_EQ(content("notes/Overview copy 2.md"), "# O");
  EXPECT_EQ(content("media copy/shots/one.png"), "1");
  EXPECT_EQ(content("media copy/two.png"), "2");

  // Made by hand because nothing has been archived in this test, and the refusal should be about
  // the folder and not about it missing.
  folder(".archive");
  EXPECT_EQ(said(R"(["duplicate",".archive"])"),
            "the archive folder itself cannot be renamed, moved or archived");
}

TEST_F(RequestFiles, RestoreLandsBesideAnItemInUseAndPrunesTheArchive) {
  put("media/clips/a.mp4", "old");
  EXPECT_EQ(said(R"(["archive","media/clips/a.mp4"])"), R"(".archive/media/clips/a.mp4")");
  // A new file now holds the original path, so the archived one has to take a numbered name and
  // neither content is lost.
  put("media/clips/a.mp4", "new");
  EXPECT_EQ(said(R"(["restore",".archive/media/clips/a.mp4"])"), R"("media/clips/a 2.mp4")");
  EXPECT_EQ(content("media/clips/a 2.mp4"), "old");
  EXPECT_EQ(content("media/clips/a.mp4"), "new");
  // The emptied folders inside the archive went; the archive itself stays.
  EXPECT_FALSE(fs::exists(on_disk(".archive/media")));
  EXPECT_TRUE(fs::is_directory(on_disk(".archive")));

  // A folder restored onto a folder of its name merges into it.
  put("shots/x.png", "x");
  EXPECT_EQ(said(R"(["archive","shots"])"), R"(".archive/shots")");
  // Recreates the shots folder while its namesake is archived. The file names differ, so both
  // files can end up side by side.
  put("shots/y.png", "y");
  EXPECT_EQ(said(R"(["restore",".archive/shots"])"), R"("shots")");
  EXPECT_EQ(content("shots/x.png"), "x");
  EXPECT_EQ(content("shots/y.png"), "y");
  // After the merge nothing of the folder is left in the archive, so a second restore finds no
  // item.
  EXPECT_EQ(said(R"(["restore",".archive/shots"])"), "\".archive/shots\" does not exist");
}

TEST_F(RequestFiles, OnlyArchivedItemsAreRestoredOrDeleted) {
  put("keep.md", "k");
  // The name differs from the archive folder only in case. Its content is treated as ordinary
  // files, so it must not become open to permanent deletion.
  put(".Archive/odd.md", "o");
  folder(".archive");
  // Shared by both requests: restoring something outside the archive answers with the sentence
  // about deleting.
  const std::string needs_archive =
      "only archived files and folders can be deleted permanently; archive \"keep.md\" first";
  const std::vector<Exchange> exchanges = {
      {R"(["deletePermanently","keep.md"])", needs_archive},
      {R"(["restore","keep.md"])", needs_archive},
      {R"(["deletePermanently",".archive"])",
       "the archive folder itself cannot be renamed, moved or archived"},
      {R"(["restore",".archive"])",
       "only archived files and folders can be deleted permanently; archive \".archive\" first"},
      {R"(["deletePermanently",".Archive/odd.md"])",
       "only archived files and folders can be deleted permanently; archive \".Archive/odd.md\" "
       "first"},
      {R"(["deletePermanently",".archive/none"])", "\".archive/none\" does not exist"},
  };
  expect_said(exchanges);
  EXPECT_EQ(content("keep.md"), "k");

  // Two levels deep, to follow the pruning. Deleting a.txt empties "deep", which goes, while "old"
  // stays because of b.txt. Deleting b.txt then removes "old" but not the archive folder itself.
  put("old/deep/a.txt", "a");
  put("old/b.txt", "b");
  EXPECT_EQ(said(R"(["archive","old"])"), R"(".archive/old")");
  EXPECT_EQ(said(R"(["deletePermanently",".archive/old/deep/a.txt"])"), "null");
  EXPECT_FALSE(fs::exists(on_disk(".archive/old/deep")));
  EXPECT_EQ(content(".archive/old/b.txt"), "b");
  EXPECT_EQ(said(R"(["deletePermanently",".archive/old/b.txt"])"), "null");
  EXPECT_FALSE(fs::exists(on_disk(".archive/old")));
  EXPECT_TRUE(fs::is_directory(on_disk(".archive")));
}

TEST_F(RequestFiles, EmptyingTheArchiveCountsWhatItRemoved) {
  // Nothing has been archived yet, and the answer is still zero and not an error.
  EXPECT_EQ(said(R"(["emptyArchive"])"), "0");
  put("one.md", "1");
  put("pair/a.md", "a");
  put("pair/b.md", "b");
  EXPECT_EQ(said(R"(["archive","one.md"])"), R"(".archive/one.md")");
  EXPECT_EQ(said(R"(["archive","pair"])"), R"(".archive/pair")");
  // Folders count as well: one.md, pair, and the two files inside pair make 4.
  EXPECT_EQ(said(R"({"request":"emptyArchive"})"), "4");
  EXPECT_TRUE(fs::is_empty(on_disk(".archive")));
  EXPECT_EQ(said(R"(["emptyArchive"])"), "0");
}

// Timelines leave the archive, or go from it, without their undo history.
TEST_F(RequestFiles, HistoriesDoNotOutliveTheArchive) {
  ASSERT_TRUE(project().create_timeline("", "Film"));
  ASSERT_TRUE(project().create_timeline("", "Cut"));
  EXPECT_EQ(said(R"(["archive","Film"])"), R"(".archive/Film")");
  EXPECT_EQ(said(R"(["archive","Cut"])"), R"(".archive/Cut")");
  // Editing inside the archive gives both timelines a step to undo, so there is a history that
  // could wrongly survive.
  for (const char* archived : {".archive/Film", ".archive/Cut"}) {
    auto edited = project().edit_timeline(archived, TimelineOp::AddScene{});
    ASSERT_TRUE(edited) << edited.error().message();
  }
  EXPECT_EQ(said(R"(["timelineHistory",".archive/Film"])"), R"({"redo":0,"undo":1})");
  EXPECT_EQ(said(R"(["restore",".archive/Film"])"), R"("Film")");
  // A restored timeline starts with an empty history under its new path, although it had one step
  // to undo in the archive.
  EXPECT_EQ(said(R"(["timelineHistory","Film"])"), R"({"redo":0,"undo":0})");
  // Film has already left, so the 2 is the Cut folder and the file inside it.
  EXPECT_EQ(said(R"(["emptyArchive"])"), "2");
  // No history may remain for either timeline; otherwise a later item at the same path could be
  // undone into the content of one that is gone.
  EXPECT_TRUE(project().lock_edits()->empty());
}

}  // namespace
}  // namespace corvalen
