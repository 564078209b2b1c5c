/*
 * Runs Project::set_up on in-memory folders and compares the pages, manifest and first timeline it
 * writes with text built here. A test may first fill a MemoryProject with put() or folder(); it
 * then calls set_up with a title, group and kind, any of which may be missing, and looks at the
 * stored files and often at the returned pages too. The helpers at the top repeat the page
 * wording, so a change to that wording has to be made in both places.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/manifest.hpp"
#include "corvalen/page_kind.hpp"
#include "corvalen/page_list.hpp"
#include "corvalen/project.hpp"
#include "memory_project.hpp"

namespace corvalen {
namespace {

using testing::MemoryProject;
using testing::timeline_file;
using Strings = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;

std::string lines(std::initializer_list<std::string_view> each) {
  std::string out;
  for (std::string_view line : each) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string overview(std::string_view title, std::initializer_list<std::string_view> spec) {
  std::string out = lines({std::string("# ") + std::string(title),
                           "",
                           "```corvalen",
                           "status: Just set up",
                           "```",
                           "",
                           "## Needs you",
                           "",
                           "```corvalen",
                           "needs-you:",
                           "- Nothing yet",
                           "```",
                           "",
                           "## Where it stands",
                           "",
                           "Your agent writes where the video is up to here.",
                           "",
                           "## Spec",
                           "",
                           "```corvalen",
                           "spec: The video"});
  // The fence opened above is still open: the rows, which differ by kind, go inside it before it
  // is closed.
  out += lines(spec);
  out += "```\n";
  return out;
}

// The link goes in as given, under both video and scenes, so a caller passes it already escaped,
// as ../100%25 for a folder named 100%.
std::string timeline_page(std::string_view name, std::string_view link, bool repeat) {
  std::string out = lines({std::string("# ") + std::string(name), "",
                           "The whole video, then every scene to choose in. Your agent rewrites "
                           "this page as the project needs.",
                           "", "```corvalen", std::string("video: ") + std::string(link)});
  if (repeat) {
    out += "  repeat: on\n";
  }
  out += lines({"```", "", "## Scenes", "", "```corvalen",
                std::string("scenes: ") + std::string(link), "```"});
  return out;
}

// The heading is the project's title, not the page's name, so a default MemoryProject gets Film
// here.
std::string script(std::string_view title) {
  return lines({std::string("# ") + std::string(title), "",
                "The script goes here. Your agent writes it, and you keep or revert each change."});
}

const std::string packaging =
    lines({"# Packaging", "", "## Upload", "", "```corvalen", "upload: Not uploaded", "```", "",
           "## Thumbnails", "", "```corvalen", "gallery: Thumbnail options", "```"});

// A timeline with default values apart from its id. Two tests with differently named projects
// expect the same id for media/Video, so it cannot come from the clock, a random source or the
// project's name.
std::string new_timeline(std::string_view id) {
  Timeline t;
  t.id = std::string(id);
  return t.to_json();
}

Strings manifest_pages(MemoryProject& p) {
  return p.project().manifest().pages;
}

Strings titles_of(const Pages& pages) {
  Strings titles;
  for (const Page& page : pages.pages) {
    titles.push_back(page.title);
  }
  return titles;
}

TEST(ProjectSetUp, HistoryKindInAnEmptyFolder) {
  MemoryProject p("Trailer");
  auto pages = p.project().set_up(std::nullopt, std::nullopt, page::Kind::History);
  ASSERT_TRUE(pages.has_value()) << pages.error().message();

  // Folders appear in the tree as a slash. The whole tree is compared, so a stray file fails as
  // surely as a missing one. With no title given, the project's own name heads the Overview and
  // Script pages and goes into the manifest.
  const Tree expected = {
      {"corvalen", "/"},
      {"corvalen/Overview.md", overview("Trailer", {"  Length: ", "  Script: ", "  Narration: "})},
      {"corvalen/Packaging.md", packaging},
      {"corvalen/Script.md", script("Trailer")},
      {"corvalen/Video.md", timeline_page("Video", "../media/Video", false)},
      {"corvalen/project.json",
       "{\n  \"title\": \"Trailer\",\n  \"pages\": [\n    \"Overview.md\",\n    \"Video.md\",\n"
       "    \"Script.md\",\n    \"Packaging.md\"\n  ]\n}\n"},
      {"media", "/"},
      {"media/Video", "/"},
      {"media/Video/metadata.json", new_timeline("timeline-526dabeb")},
  };
  EXPECT_EQ(p.tree(), expected);
  EXPECT_TRUE(pages->set_up);
  EXPECT_EQ(pages->title, "Trailer");
  EXPECT_EQ(titles_of(*pages), (Strings{"Overview", "Video", "Script", "Packaging"}));
}

TEST(ProjectSetUp, AmbientKindHasARepeatingVideoAndNoScript) {
  MemoryProject p("Loop");
  auto pages = p.project().set_up("Rain", "Calm", page::Kind::Ambient);
  ASSERT_TRUE(pages.has_value()) << pages.error().message();
  EXPECT_EQ(manifest_pages(p), (Strings{"Overview.md", "Video.md", "Packaging.md"}));
  EXPECT_EQ(p.content("corvalen/Overview.md"),
            overview("Rain", {"  Scene: ", "  Loop length: ", "  Final length: ", "  Sound: "}));
  EXPECT_EQ(p.content("corvalen/Video.md"), timeline_page("Video", "../media/Video", true));
  EXPECT_EQ(p.content("corvalen/Packaging.md"), packaging);
  EXPECT_FALSE(p.store().kind("corvalen/Script.md").has_value());
  EXPECT_EQ(pages->group, "Calm");
}

TEST(ProjectSetUp, WithoutAKind) {
  struct Case {
    const char* name;
    Tree before;
    Strings pages;
    Tree written;  // pages beside the manifest
  };
  // Without a kind there is no Overview and no Packaging page. Script.md is left out in the first
  // case because notes.md is Markdown of the project's own. A single timeline gets a page called
  // Video.md; with two, the pages take the folders' names. In links % becomes %25, # becomes %23
  // and ? becomes %3F, while the page files keep the plain names.
  const Case cases[] = {
      {"notes of its own, no timeline",
       {{"notes.md", "mine\n"}},
       {"Video.md"},
       {{"corvalen/Video.md", timeline_page("Video", "../media/Video", false)},
        {"media/Video/metadata.json", new_timeline("timeline-526dabeb")}}},
      {"one timeline and no Markdown",
       {{"Films/Intro/metadata.json", timeline_file()}},
       {"Video.md", "Script.md"},
       {{"corvalen/Video.md", timeline_page("Video", "../Films/Intro", false)},
        {"corvalen/Script.md", script("Film")}}},
      {"Markdown inside a timeline or recording is not the project's",
       {{"Films/Intro/metadata.json", timeline_file()},
        {"Films/Intro/notes.md", "x"},
        {"Voice/metadata.json", R"({"type": "recording"})"},
        {"Voice/lines.markdown", "x"},
        {".hidden/notes.md", "x"},
        {".archive/old.md", "x"}},
       {"Video.md", "Script.md"},
       {{"corvalen/Video.md", timeline_page("Video", "../Films/Intro", false)},
        {"corvalen/Script.md", script("Film")}}},
      {"links escape only what would end the path",
       {{"Cut #1?/metadata.json", timeline_file()}, {"100%/metadata.json", timeline_file()}},
       {"100%.md", "Cut #1?.md", "Script.md"},
       {{"corvalen/100%.md", timeline_page("100%", "../100%25", false)},
        {"corvalen/Cut #1?.md", timeline_page("Cut #1?", "../Cut %231%3F", false)},
        {"corvalen/Script.md", script("Film")}}},
      {"an existing media/Video timeline is used",
       {{"media/Video/metadata.json", timeline_file()}, {"media/Video/cut.md", "x"}},
       {"Video.md", "Script.md"},
       {{"corvalen/Video.md", timeline_page("Video", "../media/Video", false)},
        {"corvalen/Script.md", script("Film")}}},
  };
  for (const Case& c : cases) {
    MemoryProject p;
    for (const auto& [path, text] : c.before) {
      p.put(path, text);
    }
    auto pages = p.project().set_up(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(pages.has_value()) << c.name << ": " << pages.error().message();
    EXPECT_EQ(manifest_pages(p), c.pages) << c.name;
    for (const auto& [path, text] : c.written) {
      EXPECT_EQ(p.content(path), text) << c.name << ": " << path;
    }
    // Only what the set-up writes is new: pages, the manifest and a first timeline.
    Tree after = p.tree();
    for (const auto& [path, text] : c.before) {
      EXPECT_EQ(after[path], text) << c.name;
    }
    std::size_t pages_written = 0;
    for (const auto& [path, text] : after) {
      // Adds one for true. The count catches a page that was written but not listed in the
      // manifest.
      pages_written += path.starts_with("corvalen/") && path.ends_with(".md");
    }
    EXPECT_EQ(pages_written, c.pages.size()) << c.name;
  }
}

TEST(ProjectSetUp, TakenNamesAreNumbered) {
  MemoryProject p;
  // The two Intro folders are put in against path order: Extra/Intro still takes Intro.md, and
  // Films/Intro becomes Intro 2.md.
  p.put("Films/Intro/metadata.json", timeline_file());
  p.put("Extra/Intro/metadata.json", timeline_file());
  p.put("Script/metadata.json", timeline_file());
  // Plain folders are no pages, but their names are taken.
  p.folder("corvalen/Overview.md");
  p.folder("corvalen/Packaging.md");
  auto pages = p.project().set_up(std::nullopt, std::nullopt, page::Kind::History);
  ASSERT_TRUE(pages.has_value()) << pages.error().message();
  // Script.md stays free for the script page although a timeline folder has that name too; the
  // timeline gets Script 2.md, even though it comes earlier in the list. Numbering starts at 2.
  EXPECT_EQ(manifest_pages(p), (Strings{"Overview 2.md", "Intro.md", "Intro 2.md", "Script 2.md",
                                        "Script.md", "Packaging 2.md"}));
  EXPECT_EQ(p.content("corvalen/Intro 2.md"), timeline_page("Intro 2", "../Films/Intro", false));
  EXPECT_EQ(p.content("corvalen/Intro.md"), timeline_page("Intro", "../Extra/Intro", false));
  EXPECT_EQ(p.content("corvalen/Script 2.md"), timeline_page("Script 2", "../Script", false));
  EXPECT_EQ(p.content("corvalen/Script.md"), script("Film"));
  EXPECT_EQ(p.content("corvalen/Packaging 2.md"), packaging);
  // Seven characters are "# Film" and its line feed: a numbered Overview keeps the project's title
  // as heading, where a numbered timeline page has its number in the heading.
  EXPECT_EQ(p.content("corvalen/Overview 2.md").substr(0, 7), "# Film\n");
  EXPECT_EQ(p.store().kind("corvalen/Overview.md"), PathKind::Folder);
}

TEST(ProjectSetUp, ANameTakenAtMediaVideoGetsANumberedTimeline) {
  MemoryProject p;
  // A plain file holds the path, so the new timeline goes to media/Video 2. The page is still
  // Video.md, as that name is free, and the space in its link is not escaped.
  p.put("media/Video", "a file");
  auto pages = p.project().set_up(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(pages.has_value()) << pages.error().message();
  EXPECT_EQ(p.content("media/Video"), "a file");
  EXPECT_EQ(p.project().folder_kind(p.store(), "media/Video 2"), EntryKind::Timeline);
  EXPECT_EQ(p.content("corvalen/Video.md"), timeline_page("Video", "../media/Video 2", false));
}

TEST(ProjectSetUp, TitlesUntrimmedInHeadingsAndTrimmedInTheManifest) {
  MemoryProject p;
  // The stored title gives way to the new one, while done has to survive the rewrite. A manifest
  // without a pages list does not count as set up, so the pages are still written.
  p.put("corvalen/project.json", R"({"title": "Stored", "done": true})");
  auto pages = p.project().set_up("  Big Day ", std::nullopt, page::Kind::History);
  ASSERT_TRUE(pages.has_value());
  // Thirteen characters: the mark and its space, the title with two spaces before and one after,
  // and the line feed.
  EXPECT_EQ(p.content("corvalen/Overview.md").substr(0, 13), "#   Big Day \n");
  EXPECT_EQ(p.content("corvalen/Script.md"), script("  Big Day "));
  EXPECT_EQ(pages->title, "Big Day");
  EXPECT_TRUE(p.project().manifest().done);

  // Without a title the stored one heads the pages.
  MemoryProject q;
  q.put("corvalen/project.json", R"({"title": "Stored"})");
  ASSERT_TRUE(q.project().set_up(std::nullopt, std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(q.content("corvalen/Script.md"), script("Stored"));
}

TEST(ProjectSetUp, ASecondCallOnlySetsTitleAndGroup) {
  MemoryProject p;
  auto first = p.project().set_up("Trailer", "Work", page::Kind::History);
  ASSERT_TRUE(first.has_value());
  // An edit made between the calls; the second must not put the template text back.
  p.put("corvalen/Script.md", "the agent's script\n");
  const Tree before = p.tree();

  // A blank title removes the stored one, a missing group keeps Work, and the other kind has no
  // effect once the pages exist.
  auto second = p.project().set_up("  ", std::nullopt, page::Kind::Ambient);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  Tree after = p.tree();
  EXPECT_EQ(after.at("corvalen/project.json"),
            "{\n  \"group\": \"Work\",\n  \"pages\": [\n    \"Overview.md\",\n    \"Video.md\",\n"
            "    \"Script.md\",\n    \"Packaging.md\"\n  ]\n}\n");
  // The manifest was checked above and is the one file allowed to differ, so it is taken out of
  // both trees.
  after.erase("corvalen/project.json");
  Tree unchanged = before;
  unchanged.erase("corvalen/project.json");
  EXPECT_EQ(after, unchanged);
  EXPECT_EQ(titles_of(*second), titles_of(*first));
  EXPECT_EQ(second->title, std::nullopt);
}

TEST(ProjectSetUp, Failures) {
  {
    // A file in the pages folder's place: the first timeline stays, no page is written.
    MemoryProject p;
    // The timeline is made before the pages folder is needed, so this failure comes halfway and
    // set_up does not undo the first step.
    p.put("corvalen", "x");
    auto pages = p.project().set_up(std::nullopt, std::nullopt, page::Kind::History);
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(pages.error(), ProjectError(ProjectError::NotAFolder{"corvalen"}));
    EXPECT_EQ(p.project().folder_kind(p.store(), "media/Video"), EntryKind::Timeline);
    EXPECT_EQ(p.content("corvalen"), "x");
  }
  {
    MemoryProject p;
    // Here making the timeline already fails, so the tree is unchanged.
    p.put("media", "x");
    auto pages = p.project().set_up(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(pages.error(), ProjectError(ProjectError::NotAFolder{"media"}));
    EXPECT_EQ(p.tree(), (Tree{{"media", "x"}}));
  }
  {
    // A manifest that would be refused at the end refuses before anything is written.
    MemoryProject p;
    // Cut-off JSON. The manifest is read before the timeline is made, unlike the pages folder
    // above, so nothing is left half done.
    p.put("corvalen/project.json", "{\"title\": ");
    const Tree before = p.tree();
    auto pages = p.project().set_up("T", std::nullopt, page::Kind::History);
    ASSERT_FALSE(pages.has_value());
    EXPECT_TRUE(pages.error().is<ProjectError::InvalidJson>()) << pages.error().message();
    EXPECT_EQ(p.tree(), before);
  }
}

}  // namespace
}  // namespace corvalen
