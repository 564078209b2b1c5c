/*
 * Runs the file tools by name with JSON arguments and checks three things: the answer or refusal
 * text, the files on disk, and the change reports. Most tests first lay out a tree with put, which
 * makes no report itself, then call ok or refused. reports() hands over what has gathered since
 * its last call and empties it, so its place between the calls matters. The show_in_app tests look
 * at host_->shown instead, since showing something changes no file.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "corvalen/host.hpp"
#include "corvalen/project.hpp"
#include "tools_calls.hpp"

namespace corvalen {
namespace {

using Paths = std::vector<std::string>;
using Reports = std::vector<Paths>;
using testing::at;
using testing::value_of;

class FileTools : public testing::ToolTest {
 protected:
  // The paths of an entries answer, in order.
  static Paths listed(const json::Value& answer) {
    // Neither the lookup nor the array is checked before use, so the answer has to hold an
    // "entries" array.
    Paths out;
    for (const json::Value& entry : *testing::at(answer, "entries").if_array()) {
      out.push_back(testing::text_at(entry, "path"));
    }
    return out;
  }

  // Makes the folder Voice a recording whose one line is "line-1"; any other id is unknown there.
  void recording_with_line() {
    put("Voice/metadata.json", R"({"type":"recording","version":1,"id":"recording-00000001",
      "lines":[{"id":"line-1","text":"Hello"}]})");
  }
  // Makes the folder Video a timeline. The durations fix the expected starts: scene-1 begins at 0
  // and scene-2 at 2.5, after the 2.5 of scene-1.
  void timeline_with_scenes() {
    put("Video/metadata.json", R"({"type":"timeline","version":4,"id":"timeline-00000001",
      "scenes":[{"id":"scene-1","duration":2.5,"parts":[]},{"id":"scene-2","duration":1,"parts":[]}]})");
  }
};

// Depth counts levels below the listed folder. A missing depth, or one that is no whole number
// from 0 up, such as "3", -1 or 3.0, falls back to 2, which gives a and a/b. Zero acts as 1 and 99
// as 10. Wrongly typed filters and paths are ignored in the same way, not refused.
TEST_F(FileTools, ListFilesReadsItsDepthAndFilters) {
  put("a/b/c/d/e/f/g/h/i/j/k/l/deep.txt");
  put(".hidden/x.txt");
  put(".archive/old.txt");
  put("top.md");
  struct Case {
    std::string_view arguments;
    Paths paths;
  };
  // Ends at j, the tenth folder down. The tree goes on to k, l and deep.txt, so a limit that was
  // off by one would show here.
  const Paths ten = {
      "a",           "a/b",           "a/b/c",           "a/b/c/d",           "a/b/c/d/e",
      "a/b/c/d/e/f", "a/b/c/d/e/f/g", "a/b/c/d/e/f/g/h", "a/b/c/d/e/f/g/h/i", "a/b/c/d/e/f/g/h/i/j",
      "top.md"};
  const Case cases[] = {
      {R"({})", {"a", "a/b", "top.md"}},
      {R"({"depth": 0})", {"a", "top.md"}},
      {R"({"depth": 1, "path": "a"})", {"a/b"}},
      {R"({"depth": 99})", ten},
      {R"({"depth": 10})", ten},
      {R"({"depth": "3"})", {"a", "a/b", "top.md"}},
      {R"({"depth": -1})", {"a", "a/b", "top.md"}},
      {R"({"depth": 3.0})", {"a", "a/b", "top.md"}},
      {R"({"depth": 1, "path": 5})", {"a", "top.md"}},
      {R"({"depth": 1, "include_hidden": "true", "include_archive": 1})", {"a", "top.md"}},
      {R"({"depth": 1, "include_hidden": true})", {".hidden", "a", "top.md"}},
      {R"({"depth": 2, "include_archive": true})",
       {".archive", ".archive/old.txt", "a", "a/b", "top.md"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed(ok("list_files", c.arguments)), c.paths) << c.arguments;
  }
  EXPECT_EQ(reports(), Reports{});

  // Pins the whole entry once, as the table compares only paths: a folder has no "size", while an
  // empty file has the size 0.
  const json::Value one = ok("list_files", R"({"depth": 0})");
  EXPECT_EQ(one, value_of(R"({"entries": [
    {"hidden": false, "kind": "folder", "media": "other", "name": "a", "path": "a"},
    {"hidden": false, "kind": "file", "media": "text", "name": "top.md", "path": "top.md",
     "size": 0}]})"));
  EXPECT_EQ(refused("list_files", R"({"path": "top.md"})"), "\"top.md\" is not a folder");
  EXPECT_EQ(refused("list_files", R"({"path": "../x"})"), "\"../x\" leaves the project folder");
}

// The write answers with the normalized path, the read with the path as it was given. Only writes
// are reported: the first check takes one report, and the two later writes leave two more, with
// the reads between them adding none.
TEST_F(FileTools, AgentWritesAreKeptForReview) {
  // A new file starts no review; replacing its text does; writing the first text back ends it.
  const json::Value written =
      ok("write_text_file", R"({"path": "./notes//plan.md", "content": "one"})");
  EXPECT_EQ(written, value_of(R"({"inReview": false, "path": "notes/plan.md"})"));
  EXPECT_EQ(reports(), Reports{{"notes/plan.md"}});
  EXPECT_EQ(content("notes/plan.md"), "one");

  EXPECT_EQ(ok("read_text_file", R"({"path": "./notes/plan.md"})"),
            value_of(R"({"content": "one", "inReview": false, "path": "./notes/plan.md"})"));
  EXPECT_EQ(at(ok("write_text_file", R"({"path": "notes/plan.md", "content": "two"})"), "inReview"),
            json::Value(true));
  EXPECT_EQ(ok("read_text_file", R"({"path": "notes/plan.md"})"),
            value_of(R"({"content": "two", "inReview": true, "path": "notes/plan.md"})"));
  // The review keeps the text from before the change, "one", not the current "two". That kept text
  // is what lets the next write of "one" end the review.
  EXPECT_EQ(project().review("notes/plan.md").value(), std::optional<std::string>("one"));
  EXPECT_EQ(at(ok("write_text_file", R"({"path": "notes/plan.md", "content": "one"})"), "inReview"),
            json::Value(false));
  // The extra parentheses keep the macro from splitting the braced list at its commas. The second
  // call shows that the first one emptied the record.
  EXPECT_EQ(reports(), (Reports{{"notes/plan.md"}, {"notes/plan.md"}}));
  EXPECT_EQ(reports(), Reports{});
}

TEST_F(FileTools, RefusedReadsAndWritesChangeNothing) {
  timeline_with_scenes();
  // One byte over the limit, the smallest file that is too big to read as text.
  put("big.txt", std::string(Project::text_limit + 1, 'x'));
  // Taken after the setup and compared at the end, so a refused call that still left a file or
  // folder behind would fail the test.
  const auto before = tree();
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view message;
  };
  const Case cases[] = {
      {"read_text_file", R"({})", "\"path\" is required and must be a string"},
      {"read_text_file", R"({"path": "gone.md"})", "\"gone.md\" does not exist"},
      {"read_text_file", R"({"path": "Video"})", "\"Video\" does not exist"},
      {"write_text_file", R"({"path": "a.md"})", "\"content\" is required and must be a string"},
      {"write_text_file", R"({"content": "x", "path": 3})",
       "\"path\" is required and must be a string"},
      {"write_text_file", R"({"path": "/etc/passwd", "content": "x"})",
       "\"/etc/passwd\" is an absolute path; use a path relative to the project folder"},
      {"write_text_file", R"({"path": ".archive", "content": "x"})",
       "the archive folder itself cannot be renamed, moved or archived"},
      {"create_folder", R"({"path": "../out"})", "\"../out\" leaves the project folder"},
      {"move_path", R"({"path": "Video"})", "\"folder\" is required and must be a string"},
      {"move_path", R"({"path": "Video", "folder": "Video/inner"})", ""},
      {"rename_path", R"({"path": "Video", "name": "a/b"})", ""},
      {"archive_path", R"({"path": ""})", "the project folder itself cannot be changed that way"},
      {"find_files", R"({"query": 2})", "\"query\" is required and must be a string"},
      {"import_media", R"({"source": "data:image/png;base64,AAA"})",
       "\"folder\" is required and must be a string"},
  };
  for (const Case& c : cases) {
    const std::string message = refused(c.tool, c.arguments);
    // An empty message in the table means that the call must be refused but its wording is not
    // fixed here.
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message) << c.tool << " " << c.arguments;
    }
  }
  // Only the start is compared, which is enough to show that the refusal names the right file.
  EXPECT_TRUE(refused("read_text_file", R"({"path": "big.txt"})").starts_with("\"big.txt\""));
  EXPECT_TRUE(refused("write_text_file", R"({"path": "Video/metadata.json", "content": "{}"})")
                  .starts_with("\"Video/metadata.json\""));
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(reports(), Reports{});
}

// Creating a folder reports its path, while moving, renaming and archiving each send a report that
// names no path. The steps build on each other: the file goes from clips to Shots, becomes b.mp4,
// then lands in the archive under its old relative path, so their order cannot change.
TEST_F(FileTools, TreeChangesReportWhatTheTableSays) {
  put("clips/a.mp4", "video");
  put("Shots/.keep");
  // After JSON unescaping the path holds a single backslash, which is taken as a separator:
  // ./new\deeper becomes new/deeper.
  EXPECT_EQ(ok("create_folder", R"({"path": "./new\\deeper"})"),
            value_of(R"({"path": "new/deeper"})"));
  EXPECT_EQ(reports(), Reports{{"new/deeper"}});

  EXPECT_EQ(ok("move_path", R"({"path": "clips/a.mp4", "folder": "Shots"})"),
            value_of(R"({"path": "Shots/a.mp4"})"));
  // The spaces around the new name are trimmed away.
  EXPECT_EQ(ok("rename_path", R"({"path": "Shots/a.mp4", "name": " b.mp4 "})"),
            value_of(R"({"path": "Shots/b.mp4"})"));
  EXPECT_EQ(ok("archive_path", R"({"path": "Shots/b.mp4"})"),
            value_of(R"({"archived": ".archive/Shots/b.mp4"})"));
  EXPECT_EQ(reports(), (Reports{{}, {}, {}}));
  EXPECT_EQ(content(".archive/Shots/b.mp4"), "video");
  EXPECT_EQ(refused("archive_path", R"({"path": ".archive/Shots/b.mp4"})"),
            "\".archive/Shots/b.mp4\" is already in the archive");
  EXPECT_EQ(reports(), Reports{});
}

// The extension comes from the media type, so "dot" with image/png becomes dot.png. Importing the
// same bytes again does not reuse or overwrite that file but takes the next free name, dot 2.png.
// For a source already in the project, the folder argument has no effect: nothing is put in
// "elsewhere".
TEST_F(FileTools, ImportReportsTheFileItAnswersWhateverTheSource) {
  // "AQID" is the three bytes 1, 2, 3.
  EXPECT_EQ(ok("import_media",
               R"({"source": "data:image/png;base64,AQID", "folder": "media", "name": "dot"})"),
            value_of(R"({"path": "media/dot.png"})"));
  EXPECT_EQ(content("media/dot.png"), "\x01\x02\x03");
  EXPECT_EQ(ok("import_media", R"({"source": "data:image/png;base64,AQID", "folder": "media",
                                    "name": "dot"})"),
            value_of(R"({"path": "media/dot 2.png"})"));
  // A project file is used where it is, and still reported.
  EXPECT_EQ(ok("import_media", R"({"source": "media/dot.png", "folder": "elsewhere"})"),
            value_of(R"({"path": "media/dot.png"})"));
  EXPECT_EQ(reports(), (Reports{{"media/dot.png"}, {"media/dot 2.png"}, {"media/dot.png"}}));
  EXPECT_EQ(refused("import_media", R"({"source": "media/none.png", "folder": "media"})"),
            "\"media/none.png\" does not exist");
  EXPECT_EQ(reports(), Reports{});
}

// The 230 matching files exceed the limit by 30, so the count shows the cut.
TEST_F(FileTools, FindFilesAnswersAtMostTwoHundred) {
  for (int i = 0; i < 230; ++i) {
    put("shots/shot-" + std::to_string(i) + ".png");
  }
  put(".hidden/shot-x.png");
  // The capital letters find lower-case names, so the search ignores case.
  EXPECT_EQ(listed(ok("find_files", R"({"query": "SHOT-"})")).size(), 200u);
  EXPECT_EQ(listed(ok("find_files", R"({"query": "shot-x"})")), Paths{});
  EXPECT_EQ(listed(ok("find_files", R"({"query": "shot-x", "include_hidden": true})")),
            Paths{".hidden/shot-x.png"});
  // Matches names, not whole paths: the files inside shots have that word in their path but not in
  // their name, so only the folder is found.
  EXPECT_EQ(listed(ok("find_files", R"({"query": "shots"})")), Paths{"shots"});
  EXPECT_EQ(reports(), Reports{});
}

// Many rows hold more than one mistake, and the message shows which check comes first: the path,
// then the type of full_screen, then its clash with an id, then the kind of file. Without full
// screen, having both ids is refused before either is looked up. Both clash checks go by the key
// being present, so even null counts as given.
TEST_F(FileTools, ShowInAppRefusesInItsOrder) {
  put("pictures/a.png");
  put("clip.mp4");
  put("notes.md");
  recording_with_line();
  timeline_with_scenes();
  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"scene_id": "x"})", "\"path\" is required and must be a string"},
      {R"({"path": "../x", "full_screen": 1})", "\"../x\" leaves the project folder"},
      // The path is looked at before any other argument.
      {R"({"path": "./gone//a.png", "full_screen": "yes", "scene_id": 1, "line_id": 2})",
       "\"gone/a.png\" does not exist"},
      {R"({"path": "pictures/a.png", "full_screen": "true"})",
       "\"full_screen\" must be true or false"},
      {R"({"path": "pictures/a.png", "full_screen": true, "scene_id": null})",
       "full_screen opens a picture or video file; give it no scene_id or line_id"},
      {R"({"path": "pictures/a.png", "full_screen": true, "line_id": 4})",
       "full_screen opens a picture or video file; give it no scene_id or line_id"},
      {R"({"path": "pictures", "full_screen": true})",
       "pictures is not a picture or a video, so it cannot open full screen; show it without "
       "full_screen"},
      {R"({"path": "notes.md", "full_screen": true})",
       "notes.md is not a picture or a video, so it cannot open full screen; show it without "
       "full_screen"},
      {R"({"path": "Video", "full_screen": false, "scene_id": "scene-1", "line_id": "line-1"})",
       "give a scene_id (for a timeline) or a line_id (for a recording), not both"},
      {R"({"path": "Video", "scene_id": null, "line_id": null})",
       "give a scene_id (for a timeline) or a line_id (for a recording), not both"},
      {R"({"path": "Video", "scene_id": "scene-9"})", "there is no scene \"scene-9\" in Video"},
      {R"({"path": "notes.md", "scene_id": "scene-1"})", "\"notes.md\" is not a timeline"},
      {R"({"path": "Voice", "scene_id": "scene-1"})", "\"Voice\" is not a timeline"},
      {R"({"path": "Voice/metadata.json", "line_id": "line-7"})",
       "there is no line \"line-7\" in Voice"},
      {R"({"path": "Video", "line_id": "line-1"})", "\"Video\" is not a recording"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refused("show_in_app", c.arguments), c.message) << c.arguments;
  }
  // The refusals must stop before the host is asked to show something.
  EXPECT_TRUE(host_->shown.empty());
  EXPECT_EQ(reports(), Reports{});
}

// A path to metadata.json is shown as its folder when a scene or line is given. A null full_screen
// counts as false, and the video check accepts the upper-case extension of clip.MP4.
TEST_F(FileTools, ShowInAppShowsPathsScenesLinesAndFullScreen) {
  put("pictures/a.png");
  put("clip.MP4");
  recording_with_line();
  timeline_with_scenes();
  struct Case {
    std::string_view arguments;
    std::string_view answer;
    ShowPath shown;
  };
  const Case cases[] = {
      {R"({"path": "./pictures/a.png"})",
       R"({"show": "pictures/a.png"})",
       {"pictures/a.png", std::nullopt, false}},
      {R"({"path": "pictures/a.png", "full_screen": true})",
       R"({"fullScreen": true, "show": "pictures/a.png"})",
       {"pictures/a.png", std::nullopt, true}},
      {R"({"path": "clip.MP4", "full_screen": true})",
       R"({"fullScreen": true, "show": "clip.MP4"})",
       {"clip.MP4", std::nullopt, true}},
      {R"({"path": "pictures", "full_screen": null})",
       R"({"show": "pictures"})",
       {"pictures", std::nullopt, false}},
      {R"({"path": "Video/metadata.json", "scene_id": "scene-1"})",
       R"({"sceneId": "scene-1", "show": "Video", "start": 0.0})",
       {"Video", "scene-1", false}},
      {R"({"path": "Video", "full_screen": false, "scene_id": "scene-2"})",
       R"({"sceneId": "scene-2", "show": "Video", "start": 2.5})",
       {"Video", "scene-2", false}},
      {R"({"path": "Voice/metadata.json", "line_id": "line-1"})",
       R"({"lineId": "line-1", "show": "Voice"})",
       {"Voice", "line-1", false}},
      // An id that is not a string counts as none once the two tests are passed.
      {R"({"path": "Voice", "line_id": 5})",
       R"({"show": "Voice"})",
       {"Voice", std::nullopt, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok("show_in_app", c.arguments), value_of(c.answer)) << c.arguments;
    // Stops the test here when nothing was shown, because back() on an empty vector is undefined.
    ASSERT_FALSE(host_->shown.empty());
    EXPECT_EQ(host_->shown.back(), c.shown) << c.arguments;
  }
  // One request for each row; the check on the last element alone would not notice a tool that
  // asked twice.
  EXPECT_EQ(host_->shown.size(), std::size(cases));
  EXPECT_EQ(reports(), Reports{});
}

}  // namespace
}  // namespace corvalen
