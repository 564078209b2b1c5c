/*
 * Checks, row by row, how a line is recognised as a fence, how a page is cut into Markdown and
 * component segments, and how a link resolves against a folder. Each test names its current row
 * with SCOPED_TRACE and compares the whole result, so order and grouping count as well as content.
 * The segment rows that set a folder show the link rules at work inside a component block.
 * Mismatches are printed through the PrintTo overloads of page_print.hpp.
 */
#include "corvalen/page.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "page_print.hpp"

namespace corvalen {
namespace {

using Md = Segment::Markdown;
using Blocks = Segment::Blocks;
using Text = Block::Text;
using Status = Block::Status;

struct FenceCase {
  std::string line;
  // No value means that the line opens no fence; otherwise the run's length, its character and the
  // trimmed info text.
  std::optional<page::Fence> expected;
};

TEST(PageFence, Cases) {
  // In the second row three spaces of indentation are allowed, the run of four tildes is counted,
  // and the info text loses its outer spaces but keeps the two inner ones. A run must be at least
  // three of one character, so two backticks and a tilde do not add up.
  const FenceCase cases[] = {
      {"```", page::Fence{3, '`', ""}},
      {"   ~~~~ corvalen  extra ", page::Fence{4, '~', "corvalen  extra"}},
      {"`````\xC2\xA0info\xE3\x80\x80", page::Fence{5, '`', "info"}},  // Unicode white space
      {"```a```", page::Fence{3, '`', "a```"}},
      {"``~", std::nullopt},
      {"``", std::nullopt},
      {"    ```", std::nullopt},  // four spaces of indentation
      {"\t```", std::nullopt},    // a tab is not indentation
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"x```", std::nullopt},
      {"---", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(page::fence(c.line), c.expected);
  }
}

struct SegmentsCase {
  std::string name;
  std::string text;
  std::vector<Segment> expected;
  // Has a default so that rows without links can leave it out.
  std::string folder{};
};

TEST(PageSegments, Cases) {
  // Serves as both input and expected result: a page without component blocks must come back byte
  // for byte as one segment, its ordinary js fence included.
  const std::string no_blocks = "# Title\n\nSome *text*.\n```js\nlet a = 1;\n```\n";
  // In the row about closing fences the block opens with four backticks. Three backticks are too
  // short, tildes are the wrong character and ````x carries info text, so all three become Text,
  // and the next bare run of four closes. Those texts come before the Status although its line
  // stood first. In the first row with a folder, ../../x would climb above the project, so its
  // whole line stays as Text.
  const SegmentsCase cases[] = {
      {"no component block", no_blocks, {Md{no_blocks}}},
      {"only white space", " \n\t\n\xE3\x80\x80\n", {}},
      {"empty page", "", {}},
      {"markdown around a block",
       "Intro\n```corvalen\nstatus: Drafting\n```\nOutro\n",
       {Md{"Intro\n"}, Blocks{{Status{"Drafting"}}}, Md{"Outro\n"}}},
      {"first word in any case",
       "~~~ Corvalen extra words\nstatus: a\n~~~\n",
       {Blocks{{Status{"a"}}}}},
      {"info word must stand alone",
       "```corvalen-page\nstatus: a\n```\n",
       {Md{"```corvalen-page\nstatus: a\n```\n"}}},
      {"component fence inside an ordinary block is text",
       "```\n```corvalen\nstatus: a\n```\nafter\n",
       {Md{"```\n```corvalen\nstatus: a\n```\nafter\n"}}},
      {"only a matching plain fence closes; other lines come before the open component",
       "````corvalen\nstatus: a\n```\n~~~~\n````x\n````\n",
       {Blocks{{Text{"```"}, Text{"~~~~"}, Text{"````x"}, Status{"a"}}}}},
      {"longer closing run, indented up to three spaces",
       "```corvalen\nstatus: a\n   `````\nafter",
       {Blocks{{Status{"a"}}}, Md{"after"}}},
      {"indented by four spaces or a tab is no fence",
       "    ```corvalen\nstatus: a\n\t```corvalen\n",
       {Md{"    ```corvalen\nstatus: a\n\t```corvalen\n"}}},
      {"unclosed block takes the rest",
       "Before\n```corvalen\nstatus: a\nmore text\n\nlast",
       {Md{"Before\n"}, Blocks{{Text{"more text"}, Text{"last"}, Status{"a"}}}}},
      {"unclosed ordinary block stays markdown",
       "a\n```\n```corvalen\nstatus: x\n",
       {Md{"a\n```\n```corvalen\nstatus: x\n"}}},
      {"empty blocks and white space between blocks vanish",
       "A\n```corvalen\n\n# a comment\n```\n\n```corvalen\nstatus: b\n```\n \n"
       "```corvalen\nstatus: c\n```",
       {Md{"A\n"}, Blocks{{Status{"b"}}}, Blocks{{Status{"c"}}}}},
      {"carriage returns",
       "A\r\n```corvalen\r\nstatus: x\r\n```\r\r\nB\r\n",
       {Md{"A\r\n"}, Blocks{{Status{"x"}}}, Md{"B\r\n"}}},
      {"links resolve against the page's folder",
       "```corvalen\nvideo: ../media/Video\nscenes: ../../x\n```\n",
       {Blocks{{Block::Video{"media/Video", false}, Text{"scenes: ../../x"}}}},
       "corvalen"},
      {"a page that includes itself is only named",
       "```corvalen\ninclude: Self.md\n```\n",
       {Blocks{{Block::Include{"corvalen/Self.md"}}}},
       "corvalen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page::segments(c.text, c.folder), c.expected);
  }
}

struct ResolveCase {
  std::string folder;
  std::string link;
  // No value is a refused link, which differs from an empty path: "?x" and "/" resolve to the
  // empty path.
  std::optional<std::string> expected;
};

TEST(PageResolve, Cases) {
  const std::optional<std::string> none;
  // Literal .. steps may climb as long as they stay inside the project: from a/b, the link
  // ../x/../y goes up to a, into x, back out and ends at a/y. Written as %2E%2E the same step is
  // refused, while %2F decodes to a working separator. Query and fragment are cut off, but a link
  // that is nothing except a fragment gives no path.
  const ResolveCase cases[] = {
      {"", "media/My%20Video", "media/My Video"},
      {"", "caf%C3%a9/%41", "café/A"},
      {"", "a%2", none},
      {"", "a%zz", none},
      {"", "a%", none},
      {"", "a%FF", none},   // not UTF-8 once decoded
      {"", "a%00b", none},  // NUL refused by the gate
      {"", "media/Video?x=1#top", "media/Video"},
      {"", "media/Video#top", "media/Video"},
      {"", "#top", none},
      {"", "mailto:x", none},
      {"", "https://example.org/a", none},
      {"", "C:/x", none},
      {"", "<>", none},
      {"", "<#top>", none},
      {"", "<media/a b>", "media/a b"},
      {"", "  media/x\t", "media/x"},
      {"", "", none},
      {"", " \n ", none},
      {"", "?x", ""},
      {"", "/", ""},
      {"", "./a//b/.", "a/b"},
      {"", "a\\..\\b", none},
      {"corvalen", "../media/Video", "media/Video"},
      {"corvalen", "/media/Video", "media/Video"},
      {"corvalen", "../../x", none},
      {"corvalen", "a%2Fb", "corvalen/a/b"},
      {"corvalen", "%2E%2E/media", none},
      {"corvalen", "Notes", "corvalen/Notes"},
      {"a/b", "../../c", "c"},
      {"a/b", "../x/../y", "a/y"},
  };
  for (const auto& c : cases) {
    // The quotes make empty folders and outer white space visible in the failure output.
    SCOPED_TRACE("folder \"" + c.folder + "\", link \"" + c.link + "\"");
    EXPECT_EQ(page::resolve(c.folder, c.link), c.expected);
  }
}

}  // namespace
}  // namespace corvalen
