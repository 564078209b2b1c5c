/*
 * Feeds lists of lines to components::parse and compares the blocks that come back with ones
 * written out by hand, then checks finish, row and yes on their own. The parse tests each build a
 * table of cases and pass it to one shared runner, which gives the case's name with a failure. The
 * tables fix more than the fields of a block: they also fix the order in which blocks come out,
 * which unreadable lines return as text and which are dropped. Cases share no state, so they can
 * be added or reordered freely.
 */
#include "corvalen/components.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_print.hpp"

namespace corvalen {
namespace {

using Text = Block::Text;
using Status = Block::Status;

// The views in lines point at string literals, which last for the whole program; a view of a
// temporary string would dangle before run reads it.
struct ParseCase {
  std::string name;
  std::vector<std::string_view> lines;
  std::vector<Block> expected;
  // Last and defaulted, so cases whose paths do not depend on a folder can leave it out.
  std::string folder{};
};

// Taking the array by reference lets the compiler work out N from the braces, so no count has to
// be kept in step with the table.
template <std::size_t N>
void run(const ParseCase (&cases)[N]) {
  for (const auto& c : cases) {
    // The comparison below is one line for all cases, so the name is what tells them apart in a
    // failure.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(components::parse(c.lines, c.folder), c.expected);
  }
}

// A loose line is put out at once while the open component waits for its end, hence text before
// spec. It does not close the component either: "- b: 2" after "loose words" still joins the spec.
// Only the key is lower-cased; the value "The video" keeps its capitals.
TEST(ComponentsParse, LineRules) {
  const ParseCase cases[] = {
      {"blank and comment lines are skipped",
       {"", "  # note", "status: ok", "   "},
       {Status{"ok"}}},
      {"items and rows with nothing open are text",
       {"-", "- x", "  a: 1", "\tb: 2"},
       {Text{"-"}, Text{"- x"}, Text{"a: 1"}, Text{"b: 2"}}},
      {"a line without a colon comes out before the open component",
       {"spec: T", "  a: 1", "loose words", "- b: 2"},
       {Text{"loose words"}, Block::Spec{"T", {{"a", "1"}, {"b", "2"}}}}},
      {"a key at column 0 closes the open component",
       {"status: a", "note: see below"},
       {Status{"a"}, Text{"note: see below"}}},
      {"a tab indents a row", {"video: media/V", "\trepeat: yes"}, {Block::Video{"media/V", true}}},
      {"keys are ASCII-lower-cased",
       {"Spec: The video", "NEEDS-YOU:", "- a"},
       {Block::Spec{"The video", {}}, Block::NeedsYou{{"a"}}}},
      {"the empty key is unknown", {": x"}, {Text{": x"}}},
  };
  run(cases);
}

// A spec row with an empty value stays, one with an empty label is dropped, and an item that is no
// row returns as text after the block. For repeat the last row wins even if it says no: On then no
// gives false, nonsense then TRUE gives true.
TEST(ComponentsParse, SpecAndVideoAndScenes) {
  const ParseCase cases[] = {
      {"spec rows, then items, then unreadable items",
       {"spec:  Title ", "  Duration: 30 s", "  : no label", "  Empty:", "- Style: warm, soft",
        "- no colon here"},
       {Block::Spec{"Title", {{"Duration", "30 s"}, {"Empty", ""}, {"Style", "warm, soft"}}},
        Text{"no colon here"}}},
      {"video", {"video: media/V"}, {Block::Video{"media/V", false}}},
      {"the last repeat row counts",
       {"video: media/V", "  repeat: On", "  repeat: no"},
       {Block::Video{"media/V", false}}},
      {"the last repeat row counts (2)",
       {"video: media/V", "  repeat: nonsense", "  repeat: TRUE"},
       {Block::Video{"media/V", true}}},
      {"video that names no project path",
       {"video: https://x.example/v.mp4", "video:"},
       {Text{"video: https://x.example/v.mp4"}, Text{"video:"}}},
      {"scenes",
       {"scenes: <media/My Film>", "scenes: #x"},
       {Block::Scenes{"media/My Film"}, Text{"scenes: #x"}}},
  };
  run(cases);
}

TEST(ComponentsParse, Links) {
  const ParseCase cases[] = {
      {"targets in the project, on the web, and unreadable ones after the block",
       {"links: Read more", "- Notes", "- Site | https://Example.org/a|b",
        "- Brief | docs/brief.md", "- Bad | mailto:x", "-  | ", "- Up | ../../x", "- HTTP://X.ORG",
        "  title: ignored"},
       {Block::Links{
            "Read more",
            {Link{"corvalen/Notes", "Notes", true}, Link{"https://Example.org/a|b", "Site", false},
             Link{"corvalen/docs/brief.md", "Brief", true},
             Link{"HTTP://X.ORG", "HTTP://X.ORG", false}}},
        Text{"Bad | mailto:x"}, Text{"|"}, Text{"Up | ../../x"}},
       "corvalen"},
  };
  run(cases);
}

// Titles add up and blank ones are dropped, but link and thumbnail take their last row even when
// it is unusable: an https link followed by an ftp one gives no link, not the earlier one.
TEST(ComponentsParse, StatusAndUpload) {
  const ParseCase cases[] = {
      {"status", {"status:  Drafting "}, {Status{"Drafting"}}},
      {"empty status is text", {"status:", "status:   "}, {Text{"status:"}, Text{"status:"}}},
      {"empty upload",
       {"upload:"},
       {Block::Upload{"Not uploaded", {}, std::nullopt, std::nullopt}}},
      {"upload rows",
       {"upload: Live", "  title: First", "  title:  ", "  Title: Second",
        "  link: https://a.example/1", "  thumbnail: media/t.png", "- ignored"},
       {Block::Upload{"Live", {"First", "Second"}, "https://a.example/1", "media/t.png"}}},
      {"only the last link and thumbnail rows count",
       {"upload: Live", "  link: https://a.example/1", "  link: ftp://x",
        "  thumbnail: media/t.png", "  thumbnail: ../../t.png"},
       {Block::Upload{"Live", {}, std::nullopt, std::nullopt}}},
      {"link in any letter case, trimmed",
       {"upload: Live", "  link:  HTTPS://b.example/2 "},
       {Block::Upload{"Live", {}, "HTTPS://b.example/2", std::nullopt}}},
  };
  run(cases);
}

// Here the path comes before the bar, the reverse of links. The chosen row and the items are
// resolved before they are compared: from corvalen, "../media/b.png" and "/media/b.png" both
// become "media/b.png", so that picture is chosen. For an unknown key the row "extra: row" stood
// between the two items, yet comes out after both.
TEST(ComponentsParse, GalleryIncludeNeedsYouAndUnknown) {
  const ParseCase cases[] = {
      {"gallery with a chosen picture",
       {"gallery: Looks", "  chosen: ../media/b.png", "- ../media/a.png | First", "- /media/b.png",
        "- https://x.example/y.png | Web", "- | empty"},
       {Block::Gallery{"Looks",
                       {Picture{"media/a.png", "First", false}, Picture{"media/b.png", "", true}}},
        Text{"https://x.example/y.png | Web"}, Text{"| empty"}},
       "corvalen"},
      {"gallery without a chosen row",
       {"gallery:", "- a.png"},
       {Block::Gallery{"", {Picture{"a.png", "", false}}}}},
      {"include",
       {"include: notes.MD", "include: <My Page.markdown>", "include: notes.txt",
        "include: ../x.md", "include:"},
       {Block::Include{"notes.MD"}, Block::Include{"My Page.markdown"}, Text{"include: notes.txt"},
        Text{"include: ../x.md"}, Text{"include:"}}},
      {"needs-you",
       {"needs-you:  Pick a voice ", "- ", "- Approve the script ", "  row: ignored"},
       {Block::NeedsYou{{"Pick a voice", "Approve the script"}}}},
      {"empty needs-you", {"needs-you:"}, {Block::NeedsYou{}}},
      {"unknown key: its line, its items, then its rows",
       {"note: see below", "- one", "  extra: row", "- two "},
       {Text{"note: see below"}, Text{"one"}, Text{"two"}, Text{"extra: row"}}},
  };
  run(cases);
}

// The value still has its leading space, so this shows that finish trims by itself. The list is
// added to, not cleared.
TEST(ComponentsFinish, AppendsToTheList) {
  std::vector<Block> out{Text{"before"}};
  components::finish({.key = "status", .value = " Done", .line = "status: Done"}, "", out);
  EXPECT_EQ(out, (std::vector<Block>{Text{"before"}, Status{"Done"}}));
}

// The split is at the first colon, so later ones stay in the value. An empty value still makes a
// row; an empty label does not.
TEST(ComponentsRow, Cases) {
  const struct {
    std::string_view text;
    std::optional<Row> expected;
  } cases[] = {
      {"a: b", Row{"a", "b"}},    {" Label : value : more ", Row{"Label", "value : more"}},
      {"a:", Row{"a", ""}},       {" : b", std::nullopt},
      {"no colon", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(components::row(c.text), c.expected);
  }
}

TEST(ComponentsYes, Cases) {
  // The last word begins with a no-break space in UTF-8, so trimming has to cover more than ASCII
  // blanks.
  for (const std::string_view word : {" On ", "TRUE", "1", "yes", "\xC2\xA0yes"}) {
    EXPECT_TRUE(components::yes(word)) << word;
  }
  // The whole word must match, so "yes please" is false, and an unknown word is false rather than
  // an error.
  for (const std::string_view word : {"y", "2", "", "off", "no", "yes please"}) {
    EXPECT_FALSE(components::yes(word)) << word;
  }
}

}  // namespace
}  // namespace corvalen
