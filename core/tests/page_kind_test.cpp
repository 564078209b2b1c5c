/*
 * Checks that a page kind is parsed from text whatever its ASCII case and surrounding whitespace,
 * and that a kind gives its lowercase name.
 */
#include "corvalen/page_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace corvalen::page {
namespace {

TEST(PageKind, ParseTrimsAndFoldsAsciiCase) {
  struct Case {
    std::string_view text;
    std::optional<Kind> kind;
  };
  // The last text has a dotless i (U+0131), which ASCII folding leaves alone, so it matches no
  // kind; nor does a word with something extra after inner whitespace.
  const Case cases[] = {
      {" HISTORY ", Kind::History}, {"Ambient", Kind::Ambient}, {"\thistory\n", Kind::History},
      {"story", std::nullopt},      {"", std::nullopt},         {"   ", std::nullopt},
      {"history s", std::nullopt},  {"ambıent", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kind::parse(c.text), c.kind) << c.text;
  }
  EXPECT_EQ(Kind(Kind::Ambient).name(), "ambient");
}

}  // namespace
}  // namespace corvalen::page
