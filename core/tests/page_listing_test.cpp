/*
 * Runs a Project over an in-memory store and checks three linked things: how the manifest is read
 * and rewritten, which entries become pages and in what order, and what each page shows. Tests
 * write files straight into the store, so the project meets them as if something else had changed
 * them. A listing takes its order from the manifest, then works out each page's shown items, and
 * compares those with the seen texts to set the updated marks. Seen texts start empty and last as
 * long as the Project, so a mark depends on whether see_all ran before the listing. The helpers
 * reduce results to plain vectors, so one comparison covers content, count and order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "corvalen/manifest.hpp"
#include "corvalen/page_list.hpp"
#include "corvalen/project.hpp"
#include "corvalen/shown.hpp"
#include "memory_project.hpp"

namespace corvalen {
namespace {

using testing::MemoryProject;
using testing::timeline_file;
using Strings = std::vector<std::string>;

Strings titles_of(const Pages& pages) {
  Strings titles;
  for (const Page& page : pages.pages) {
    titles.push_back(page.title);
  }
  return titles;
}

Strings paths_of(const Pages& pages) {
  Strings paths;
  for (const Page& page : pages.pages) {
    paths.push_back(page.entry.path);
  }
  return paths;
}

// Marks come back in listing order, so a test that reads them by position has to fix the page
// order first.
std::vector<bool> updated_of(const Pages& pages) {
  std::vector<bool> updated;
  for (const Page& page : pages.pages) {
    updated.push_back(page.updated);
  }
  return updated;
}

Strings shown_paths(const std::vector<Shown>& items) {
  Strings paths;
  for (const Shown& item : items) {
    paths.push_back(item.path);
  }
  return paths;
}

// The paths of what the listed page at `page` shows.
Strings shown_paths(const Listing& listing, std::size_t page) {
  Strings paths;
  // listing.shown holds, for each page, positions in the shared shown_items.items rather than the
  // items themselves. A position outside that list makes at() throw, which fails the test.
  for (const std::size_t at : listing.shown.at(page)) {
    paths.push_back(listing.shown_items.items.at(at).path);
  }
  return paths;
}

// ---- The manifest ---------------------------------------------------------------------------

TEST(ProjectManifest, MissingFileIsTheDefaultAndATitleCreatesIt) {
  MemoryProject p;
  EXPECT_EQ(p.project().manifest(), page::Manifest{});
  auto set = p.project().set_manifest("Trailer", std::nullopt, std::nullopt);
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(set->title, "Trailer");
  EXPECT_EQ(p.content("corvalen/project.json"), "{\n  \"title\": \"Trailer\"\n}\n");
  // A fresh read has to equal what set_manifest returned, so the returned value is what the file
  // really holds.
  EXPECT_EQ(p.project().manifest(), *set);
}

TEST(ProjectManifest, ChangesKeepWhatTheyDoNotName) {
  MemoryProject p;
  // The value of pinned is a string here, not a boolean. That alone does not spoil the file:
  // pinned reads as false and the other fields still count, unlike a title of the wrong type.
  p.put("corvalen/project.json", R"({"agentNote": {"b": 1}, "pinned": "yes", "done": true,
    "title": "Old", "group": "Work", "pages": ["B.md", "A.md"]})");
  EXPECT_FALSE(p.project().manifest().pinned);

  // A title of blanks alone removes the title, and the group is trimmed to "Drafts". The mistyped
  // pinned goes as well, while agentNote, nested value included, is kept. Keys come out as group,
  // pages, done, agentNote, whatever their order in the file.
  auto set = p.project().set_manifest("   ", " Drafts ", std::nullopt);
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(p.content("corvalen/project.json"), R"({
  "group": "Drafts",
  "pages": [
    "B.md",
    "A.md"
  ],
  "done": true,
  "agentNote": {
    "b": 1
  }
}
)");

  // A page order given replaces the list as it is, unchecked; a title not given stays.
  set = p.project().set_manifest(std::nullopt, std::nullopt, Strings{" x.md", "missing.md"});
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->group, "Drafts");
  EXPECT_EQ(set->pages, (Strings{" x.md", "missing.md"}));
  // An empty group and an empty page list clear their fields, and a cleared field leaves no key
  // behind. This differs from nullopt, which leaves the field as it was.
  set = p.project().set_manifest(std::nullopt, "", Strings{});
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(p.content("corvalen/project.json"),
            "{\n  \"done\": true,\n  \"agentNote\": {\n    \"b\": 1\n  }\n}\n");
}

// Reading forgives such a file, but writing does not: a rewrite that began from the default
// manifest would lose whatever the file held.
TEST(ProjectManifest, AFileThatIsNoManifestIsNeverRewritten) {
  struct Case {
    std::string_view file;
    std::string_view message;
  };
  const Case cases[] = {
      {"{\"title\": 5}\n",
       "\"corvalen/project.json\" is not valid JSON (invalid type: integer `5`, expected a "
       "string), so it was left as it is; fix it with write_text_file first"},
      {"{\n  \"title\": \"a\",\n}",
       "\"corvalen/project.json\" is not valid JSON (trailing comma at line 3 column 1), so it "
       "was left as it is; fix it with write_text_file first"},
      {"{\"pinned\": true, \"pinned\": false}",
       "\"corvalen/project.json\" is not valid JSON (duplicate field `pinned`), so it was left "
       "as it is; fix it with write_text_file first"},
  };
  for (const Case& c : cases) {
    MemoryProject p;
    p.put("corvalen/Overview.md", "# O\n");
    p.put("corvalen/project.json", c.file);
    // Read, it counts as the default manifest.
    EXPECT_EQ(p.project().manifest(), page::Manifest{}) << c.file;
    auto set = p.project().set_manifest("T", std::nullopt, Strings{"Overview.md"});
    ASSERT_FALSE(set.has_value()) << c.file;
    EXPECT_EQ(set.error().message(), c.message);
    // The bytes are compared exactly; the last two files have no final newline, and none may be
    // added.
    EXPECT_EQ(p.content("corvalen/project.json"), c.file);
  }
}

TEST(ProjectManifest, AFileInThePlaceOfTheFolderIsRefused) {
  MemoryProject p;
  // With a plain file at this path there can be no folder to hold project.json, so the write must
  // fail without replacing the file.
  p.put("corvalen", "x");
  auto set = p.project().set_manifest("T", std::nullopt, std::nullopt);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), ProjectError(ProjectError::NotAFolder{"corvalen"}));
  EXPECT_EQ(p.content("corvalen"), "x");
}

// ---- Which entries are pages, in which order ----------------------------------------------

TEST(PageListing, ManifestOrderThenNamesWithTitles) {
  MemoryProject p;
  // Script.md is named twice and Gone.md does not exist. A page is listed once, at its first
  // mention, and a name without an entry is passed over.
  p.put("corvalen/project.json", R"({"title": "Trailer", "pages": ["Script.md", "Overview.md",
    "Gone.md", "Script.md"]})");
  for (const char* name : {"Overview.md", "Script.md", "Notes.md", "video.md", "a.b.md", "README",
                           ".hidden.md", "assets/x.md"}) {
    p.put(std::string("corvalen/") + name, "text\n");
  }
  // A folder becomes a page through the type in its metadata.json. Its title loses the last
  // extension as a file's does, so "Cut.v2" gives "Cut", just as "a.b.md" gives "a.b".
  p.put("corvalen/Cut.v2/metadata.json", timeline_file());
  p.put("corvalen/Takes/metadata.json", R"({"type": "recording"})");

  auto pages = p.project().pages();
  ASSERT_TRUE(pages.has_value()) << pages.error().message();
  EXPECT_TRUE(pages->set_up);
  EXPECT_EQ(pages->title, "Trailer");
  EXPECT_EQ(pages->group, std::nullopt);
  // The two pages from the manifest come first, then the rest by name without regard to case;
  // plain byte order would put "a.b" after "Takes". The hidden file, the assets folder and
  // project.json itself are no pages.
  EXPECT_EQ(titles_of(*pages),
            (Strings{"Script", "Overview", "a.b", "Cut", "Notes", "README", "Takes", "video"}));
  EXPECT_EQ(pages->pages[3].entry.kind, EntryKind::Timeline);
  EXPECT_EQ(pages->pages[6].entry.kind, EntryKind::Recording);
  EXPECT_TRUE(p.project().is_set_up());
}

TEST(PageListing, AManifestThatDoesNotReadListsByName) {
  MemoryProject p;
  // The page list and pinned are well formed, yet the bad title discards the whole manifest. Had
  // the list counted, "b" would come before "A".
  p.put("corvalen/project.json", R"({"title": 5, "pages": ["b.md"], "pinned": true})");
  p.put("corvalen/b.md");
  p.put("corvalen/A.md");
  auto pages = p.project().pages();
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(titles_of(*pages), (Strings{"A", "b"}));
  EXPECT_EQ(pages->title, std::nullopt);
}

TEST(PageListing, WithoutPagesTheTopLevelsAreScanned) {
  MemoryProject p;
  // None of the next three makes the project set up: a manifest, a folder without metadata and a
  // hidden file are not pages, so the scan of the whole project takes over.
  p.put("corvalen/project.json", "{}");
  p.folder("corvalen/drafts");
  p.put("corvalen/.notes.md");
  p.put("z.md");
  // Three folders down is still scanned. The next file, a/b/c/d/e.md, lies four down and is left
  // out.
  p.put("a/b/c/d.md");
  p.put("a/b/c/d/e.md");
  p.put("a/notes.MARKDOWN");
  p.put("a/clip.mp4");
  p.put("media/Video/metadata.json", timeline_file());
  // A timeline folder is listed as one page and not searched, so this file does not appear.
  p.put("media/Video/inside.md");
  p.put("voice/metadata.json", R"({"type": "recording"})");
  p.put(".archive/old.md");
  p.put(".drafts/hidden.md");
  // Only the corvalen folder at the top is special; one further down is scanned like any other
  // folder.
  p.put("x/corvalen/deep.md");

  EXPECT_FALSE(p.project().is_set_up());
  auto pages = p.project().pages();
  ASSERT_TRUE(pages.has_value()) << pages.error().message();
  EXPECT_FALSE(pages->set_up);
  EXPECT_EQ(paths_of(*pages), (Strings{"a/b/c/d.md", "a/notes.MARKDOWN", "media/Video", "voice",
                                       "x/corvalen/deep.md", "z.md"}));
}

TEST(PageListing, TheScanStopsAtAHundredPages) {
  MemoryProject p;
  // Files are written from the highest number down, so the order of writing cannot produce the
  // expected result. Starting at 1000 keeps every number at four digits, which makes name order
  // equal number order: of 1000 to 1149, pages 1000 to 1099 remain.
  for (int i = 149; i >= 0; --i) {
    p.put("page " + std::to_string(1000 + i) + ".md");
  }
  auto pages = p.project().pages();
  ASSERT_TRUE(pages.has_value());
  ASSERT_EQ(pages->pages.size(), 100u);
  EXPECT_EQ(pages->pages.front().entry.path, "page 1000.md");
  EXPECT_EQ(pages->pages.back().entry.path, "page 1099.md");
}

TEST(PageListing, AFileInTheFoldersPlaceHoldsNoPages) {
  MemoryProject p;
  p.put("corvalen", "not a folder");
  p.put("a.md");
  // A file named corvalen is no error for the listing: the project counts as not set up and its
  // top levels are scanned.
  EXPECT_FALSE(p.project().is_set_up());
  auto pages = p.project().pages();
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(paths_of(*pages), (Strings{"a.md"}));
}

TEST(PageListing, SerializedKeysInByteOrder) {
  MemoryProject p;
  p.put("corvalen/project.json", R"({"title": "T", "group": "G"})");
  p.put("corvalen/Overview.md", "# O\n");
  auto pages = p.project().pages();
  ASSERT_TRUE(pages.has_value());
  // The size of 4 is the length of "# O\n" in bytes, and updated is true because nothing has been
  // seen yet.
  EXPECT_EQ(json::to_string(pages->serialize()),
            R"({"group":"G","pages":[{"entry":{"hidden":false,"kind":"file","media":"text",)"
            R"("name":"Overview.md","path":"corvalen/Overview.md","size":4},"title":"Overview",)"
            R"("updated":true}],"setUp":true,"title":"T"})");
  // An unset title or group must leave its key out rather than write null, while pages stays as an
  // empty array.
  pages->title.reset();
  pages->group.reset();
  pages->pages.clear();
  EXPECT_EQ(json::to_string(pages->serialize()), R"({"pages":[],"setUp":true})");
}

// ---- What a page shows ----------------------------------------------------------------------

Entry entry_at(Project& project, std::string_view path) {
  auto entries = project.list(paths::parent(path));
  EXPECT_TRUE(entries.has_value());
  for (const Entry& entry : *entries) {
    if (entry.path == path) {
      return entry;
    }
  }
  // ADD_FAILURE records the failure and lets the function return. The fatal ASSERT macros cannot
  // be used here, since they need a function that returns void.
  ADD_FAILURE() << "no entry " << path;
  return {};
}

TEST(ProjectShown, APageAndEachTimelineItPlaysOnce) {
  MemoryProject p;
  p.put("media/Video/metadata.json", timeline_file());
  p.put("media/Intro/metadata.json", timeline_file("timeline-00000002"));
  p.put("media/Plain/x.txt");
  p.put("media/Voice/metadata.json", R"({"type": "recording"})");
  // Paths start at the page's own folder, so ../media/Video is media/Video, while a leading slash
  // starts at the project's root. Video is named twice but shown once. The missing folder, the
  // plain one, the recording, the page's include of itself and ../../x, which leaves the project,
  // add nothing.
  const std::string page =
      "# Video\n\n```corvalen\nvideo: ../media/Video\nscenes: /media/Intro\nscenes: "
      "../media/Video\nvideo: ../media/Missing\nvideo: ../media/Plain\nscenes: ../media/Voice\n"
      "include: Video.md\nvideo: ../../x\n```\n";
  p.put("corvalen/Video.md", page);

  const auto items = p.project().shown(entry_at(p.project(), "corvalen/Video.md"));
  ASSERT_EQ(shown_paths(items), (Strings{"corvalen/Video.md", "media/Video", "media/Intro"}));
  EXPECT_EQ(items[0].text, page);
  EXPECT_EQ(items[0].timeline, std::nullopt);
  const Timeline video = Timeline::parse(timeline_file()).value();
  // A timeline's text is its parsed form written out again, not the bytes of its file, so
  // differences in layout alone do not reach the shown text.
  EXPECT_EQ(items[1].text, video.to_json());
  EXPECT_EQ(items[1].timeline, video);
}

TEST(ProjectShown, ByKindOfEntry) {
  MemoryProject p;
  // A version-3 file shows as its upgraded form, not as its bytes.
  const std::string version3 = R"({"type": "timeline", "version": 3, "id": "timeline-3",
    "scenes": [{"id": "scene-1", "duration": 2, "parts": [{"id": "part-1", "label": "voice"}]}]})";
  p.put("corvalen/Cut/metadata.json", version3);
  p.put("corvalen/Notes.MD", "");
  // The block is the kind a page would act on, but a .txt file is not read as a page and shows
  // nothing, not even itself.
  p.put("corvalen/notes.txt", "```corvalen\nvideo: Cut\n```\n");
  p.put("corvalen/Self.md", "```corvalen\ninclude: Self.md\n```\n");
  // One byte over the limit, the smallest size at which the text is no longer shown.
  p.put("corvalen/Big.md", std::string(Project::text_limit + 1, 'x'));
  p.put("corvalen/Voice/metadata.json", R"({"type": "recording"})");
  p.folder("corvalen/Plain");

  Project& project = p.project();
  const auto cut = project.shown(entry_at(project, "corvalen/Cut"));
  ASSERT_EQ(shown_paths(cut), (Strings{"corvalen/Cut"}));
  EXPECT_EQ(cut[0].text, Timeline::parse(version3).value().to_json());
  // Proves that the file's own bytes differ from the upgraded form; otherwise the check above
  // would also pass for a file shown unchanged.
  EXPECT_NE(cut[0].text, version3);

  const auto notes = project.shown(entry_at(project, "corvalen/Notes.MD"));
  ASSERT_EQ(shown_paths(notes), (Strings{"corvalen/Notes.MD"}));
  // An empty page is still one item with empty text, which is not the same as showing nothing.
  EXPECT_EQ(notes[0].text, "");
  EXPECT_EQ(shown_paths(project.shown(entry_at(project, "corvalen/Self.md"))),
            (Strings{"corvalen/Self.md"}));
  for (const char* nothing :
       {"corvalen/notes.txt", "corvalen/Big.md", "corvalen/Voice", "corvalen/Plain"}) {
    EXPECT_TRUE(project.shown(entry_at(project, nothing)).empty()) << nothing;
  }
  // An entry whose file went away since it was listed shows nothing.
  Entry gone = entry_at(project, "corvalen/Notes.MD");
  ASSERT_TRUE(p.store().remove("corvalen/Notes.MD").has_value());
  EXPECT_TRUE(project.shown(gone).empty());
}

TEST(ProjectShown, TextsArePathAndTextPairs) {
  MemoryProject p;
  p.put("media/Video/metadata.json", timeline_file());
  p.put("corvalen/Video.md", "```corvalen\nvideo: ../media/Video\n```\n");
  const auto pairs = shown::texts(p.project().shown(entry_at(p.project(), "corvalen/Video.md")));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, "media/Video");
  EXPECT_EQ(pairs[1].second, Timeline::parse(timeline_file()).value().to_json());
}

// ---- Change marks ---------------------------------------------------------------------------

TEST(PageListing, ChangeMarksFollowWhatTheUserSaw) {
  MemoryProject p;
  // The manifest fixes the order, so every vector of marks below reads Video, Notes, Clip.
  p.put("corvalen/project.json", R"({"pages": ["Video.md", "Notes.md", "Clip.mp4"]})");
  p.put("media/Video/metadata.json", timeline_file());
  p.put("corvalen/Video.md", "```corvalen\nvideo: ../media/Video\n```\n");
  p.put("corvalen/Notes.md", "notes\n");
  p.put("corvalen/Clip.mp4", "bytes");
  Project& project = p.project();

  auto updated = [&] {
    auto pages = project.pages();
    EXPECT_TRUE(pages.has_value());
    return pages ? updated_of(*pages) : std::vector<bool>{};
  };
  // Nothing seen yet: every page that shows something is marked; a page showing nothing never.
  EXPECT_EQ(updated(), (std::vector<bool>{true, true, false}));
  ASSERT_TRUE(project.see_all().has_value());
  EXPECT_EQ(updated(), (std::vector<bool>{false, false, false}));

  struct Change {
    const char* what;
    std::string path;
    std::string text;
    std::vector<bool> updated;
  };
  // For a timeline, the selected option and the way the file is written do not count as changes,
  // but its scenes do. The page is marked although its own text stays the same, because the
  // timeline it plays is part of what it shows. The clip shows nothing, so new bytes never mark
  // it.
  const Change changes[] = {
      {"another option selected",
       "media/Video/metadata.json",
       timeline_file("timeline-00000001", "4.0", "option-2"),
       {false, false, false}},
      {"the same timeline written differently",
       "media/Video/metadata.json",
       Timeline::parse(timeline_file()).value().to_json(),
       {false, false, false}},
      {"its scenes removed",
       "media/Video/metadata.json",
       R"({"type": "timeline", "version": 4, "id": "timeline-00000001", "scenes": []})",
       {true, false, false}},
      {"a duration changed",
       "media/Video/metadata.json",
       timeline_file("timeline-00000001", "6.5"),
       {true, false, false}},
      {"the page text changed", "corvalen/Notes.md", "notes 2\n", {false, true, false}},
      {"the clip changed", "corvalen/Clip.mp4", "other bytes", {false, false, false}},
  };
  for (const Change& c : changes) {
    // Seeing everything first clears the marks of the row before. Files are not reset, so each row
    // is compared with what the previous one left, and the order of rows matters.
    ASSERT_TRUE(project.see_all().has_value());
    p.put(c.path, c.text);
    EXPECT_EQ(updated(), c.updated) << c.what;
  }

  // A seen text that no longer reads as a timeline marks its page.
  ASSERT_TRUE(project.see_all().has_value());
  project.seen().lock().start("media/Video", "not json");
  EXPECT_EQ(updated(), (std::vector<bool>{true, false, false}));
}

// Pages that show the same timeline name one item, read once.
TEST(PageListing, ListingHandsBackWhatEachPageShows) {
  MemoryProject p;
  p.put("media/Video/metadata.json", timeline_file());
  p.put("corvalen/Video.md", "```corvalen\nscenes: ../media/Video\n```\n");
  p.put("corvalen/Two.md", "```corvalen\nvideo: ../media/Video\n```\n");
  p.put("corvalen/a.txt", "x");
  // The default manifest names no pages, so they come by name: a, Two, Video.
  auto listed = p.project().listing(page::Manifest{});
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->shown.size(), 3u);
  EXPECT_EQ(titles_of(listed->pages), (Strings{"a", "Two", "Video"}));
  // A page that shows nothing keeps an empty slot, so shown and pages stay aligned by index.
  EXPECT_TRUE(listed->shown[0].empty());
  EXPECT_EQ(shown_paths(*listed, 1), (Strings{"corvalen/Two.md", "media/Video"}));
  EXPECT_EQ(shown_paths(*listed, 2), (Strings{"corvalen/Video.md", "media/Video"}));
  // Both entries are positions, and equal ones mean a single shared item. The items are Two.md at
  // 0, the timeline at 1 and Video.md at 2, so the pages hold {0, 1} and {2, 1}.
  EXPECT_EQ(listed->shown[1][1], listed->shown[2][1]);
  EXPECT_EQ(shown_paths(listed->shown_items.items),
            (Strings{"corvalen/Two.md", "media/Video", "corvalen/Video.md"}));
}

// Listing through kept timelines answers what a plain listing does, also once a timeline file
// changed (to other bytes that parse to another timeline) after it was kept.
TEST(PageListing, KeptTimelinesListAsReadOnes) {
  MemoryProject p;
  p.put("media/Video/metadata.json", timeline_file());
  p.put("corvalen/Video.md", "```corvalen\nvideo: ../media/Video\n```\n");
  ShownTimelines kept(1 << 20);
  // Lists twice over the same files, without and with the kept timelines, and compares all three
  // parts of the result. A failed ASSERT leaves only this lambda, not the test around it.
  const auto same_as_plain = [&] {
    auto plain = p.project().listing(page::Manifest{});
    auto through = p.project().listing(page::Manifest{}, &kept);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(through.has_value());
    EXPECT_EQ(through->pages, plain->pages);
    EXPECT_EQ(through->shown, plain->shown);
    EXPECT_EQ(through->shown_items.items, plain->shown_items.items);
  };
  same_as_plain();
  same_as_plain();  // from what was kept
  // Two listings of an unchanged file leave a single kept timeline, so the second added nothing.
  EXPECT_EQ(kept.size(), 1U);
  p.put("media/Video/metadata.json", timeline_file("timeline-00000001", "7.5"));
  same_as_plain();
  // The changed file is kept as a further timeline beside the earlier one, which is not replaced.
  EXPECT_EQ(kept.size(), 2U);
  auto listed = p.project().listing(page::Manifest{}, &kept);
  ASSERT_TRUE(listed.has_value());
  // Item 0 is the page and item 1 its timeline. Finding the new duration there shows that the
  // timeline kept earlier, with 4.0, was not handed out for the changed file.
  EXPECT_NE(listed->shown_items.items.at(1).text.find("7.5"), std::string::npos);
}

}  // namespace
}  // namespace corvalen
