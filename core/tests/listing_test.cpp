/*
 * Checks the order that listing::list_order gives a vector of projects. project() builds an entry
 * from a root and optional fields, roots_in_order() sorts a copy and hands back the roots, and a
 * table compares those with the expected order. Taken together, the cases rank pinned first, then
 * activity, then the lowercased title or folder name, then the root.
 */
#include "corvalen/listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalen {
namespace {

ProjectInfo project(std::string root, std::optional<std::string> title = {},
                    std::optional<std::uint64_t> activity = {}, bool pinned = false) {
  ProjectInfo info;
  // The name is what follows the last slash, so "/p/zeta" gives "zeta". Without a slash rfind
  // returns npos, and adding 1 wraps to 0, which keeps the whole string. This has to run before
  // root is moved from.
  info.name = root.substr(root.rfind('/') + 1);
  info.root = std::move(root);
  info.title = std::move(title);
  info.activity = activity;
  info.pinned = pinned;
  return info;
}

// Takes the vector by value because list_order sorts in place and the cases are const.
std::vector<std::string> roots_in_order(std::vector<ProjectInfo> projects) {
  listing::list_order(projects);
  std::vector<std::string> roots;
  for (const ProjectInfo& info : projects) {
    roots.push_back(info.root);
  }
  return roots;
}

TEST(ListOrder, DecidesByTheFirstRuleThatTellsTwoApart) {
  struct Case {
    const char* what;
    std::vector<ProjectInfo> given;
    std::vector<std::string> expected;
  };
  // Some cases turn on code point order after lowercasing: "f" comes before "é" (U+00E9), "iz"
  // before "i" with U+0307 because z is U+007A, and final sigma U+03C2 before U+03C3.
  const std::vector<Case> cases = {
      {"pinned without activity before the most recent unpinned",
       {project("/a", {}, 9'000'000'000'000), project("/b", {}, {}, true)},
       {"/b", "/a"}},
      {"activity before none, more recent first, zero counts as present",
       {project("/none"), project("/zero", {}, 0), project("/late", {}, 20),
        project("/early", {}, 10)},
       {"/late", "/early", "/zero", "/none"}},
      {"equal activity goes on to the name",
       {project("/p/zeta", {}, 5), project("/p/alpha", {}, 5)},
       {"/p/alpha", "/p/zeta"}},
      {"the title before the folder name: beta before Gamma",
       {project("/x/Gamma"), project("/y/alpha-folder", "beta")},
       {"/y/alpha-folder", "/x/Gamma"}},
      {"Zebra and zebra are equal names, so the root decides",
       {project("/2", "Zebra"), project("/1", "zebra")},
       {"/1", "/2"}},
      {"accented capitals are lowered: Élan equals élan",
       {project("/2", "\u00c9lan"), project("/1", "\u00e9lan"), project("/0", "f")},
       {"/0", "/1", "/2"}},
      {"capital dotted I lowers fully to i and a combining dot, not to plain i",
       {project("/2", "\u0130z"), project("/1", "i\u0307z"), project("/3", "iz")},
       {"/3", "/1", "/2"}},
      {"a final capital sigma lowers to the final form",
       {project("/3", "\u039f\u0394\u039f\u03a3"), project("/2", "\u03bf\u03b4\u03bf\u03c3"),
        project("/1", "\u03bf\u03b4\u03bf\u03c2")},
       {"/1", "/3", "/2"}},
      {"a name that is a prefix of another comes first",
       {project("/b", "film two"), project("/a", "film")},
       {"/a", "/b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roots_in_order(c.given), c.expected) << c.what;
  }
}

TEST(ListOrder, KeepsTheOrderOfEntriesEqualUnderEveryRule) {
  std::vector<ProjectInfo> projects = {project("/same", "T"), project("/same", "T"),
                                       project("/other", "A")};
  // The status takes no part in the ordering, so it can tell the two equal entries apart
  // afterwards.
  projects[0].status = "first";
  projects[1].status = "second";
  listing::list_order(projects);
  ASSERT_EQ(projects.size(), 3U);
  EXPECT_EQ(projects[0].root, "/other");
  EXPECT_EQ(projects[1].status, "first");
  EXPECT_EQ(projects[2].status, "second");
}

}  // namespace
}  // namespace corvalen
