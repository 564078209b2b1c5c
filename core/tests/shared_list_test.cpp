/*
 * Pins down the copy-on-write contract of SharedList: copies share their items until edit()
 * separates one, changes to one list never show in its copy, and equality goes by value whether or
 * not items are shared. Values are checked through ids(), identity through shares() or an item's
 * address.
 */
#include "corvalen/shared_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalen {
namespace {

struct Item {
  std::string id;
  friend bool operator==(const Item&, const Item&) = default;
};

std::vector<std::string> ids(const SharedList<Item>& list) {
  std::vector<std::string> out;
  for (const Item& item : list) {
    out.push_back(item.id);
  }
  return out;
}

TEST(SharedList, ACopySharesEveryItemUntilOneIsEdited) {
  SharedList<Item> a = {{"a"}, {"b"}, {"c"}};
  const SharedList<Item> b = a;
  a.edit(1).id = "B";
  EXPECT_EQ(ids(a), (std::vector<std::string>{"a", "B", "c"}));
  EXPECT_EQ(ids(b), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(a.shares(0, b, 0));
  EXPECT_FALSE(a.shares(1, b, 1));
  EXPECT_TRUE(a.shares(2, b, 2));

  // An item no other list holds is changed where it is.
  const Item* held_alone = &a[1];
  a.edit(1).id = "β";
  EXPECT_EQ(&a[1], held_alone);
  EXPECT_EQ(b[1].id, "b");
}

TEST(SharedList, EqualByIdentityOrByValue) {
  const SharedList<Item> a = {{"a"}, {"b"}};
  SharedList<Item> b = a;
  EXPECT_EQ(a, b);
  b.edit(0);  // copied, still equal
  EXPECT_FALSE(a.shares(0, b, 0));
  EXPECT_EQ(a, b);
  b.edit(0).id = "x";
  EXPECT_NE(a, b);
  // Leaves b with one item against two in a, so the lengths differ as well.
  b.erase(b.begin());
  EXPECT_NE(a, b);
  EXPECT_EQ(SharedList<Item>(std::vector<Item>{{"a"}, {"b"}}), a);
}

TEST(SharedList, ChangingTheOrderLeavesCopiesAlone) {
  SharedList<Item> list = {{"a"}, {"b"}, {"c"}, {"d"}};
  const SharedList<Item> before = list;
  list.move(0, 2);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "c", "a", "d"}));
  list.move(3, 0);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"d", "b", "c", "a"}));
  // Gives d e b c a, then f at the end; erasing c and d leaves e b a f.
  list.insert(list.begin() + 1, {"e"});
  list.push_back({"f"});
  EXPECT_EQ(list.erase_if([](const Item& item) { return item.id == "c" || item.id == "d"; }), 2U);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"e", "b", "a", "f"}));
  EXPECT_EQ(ids(before), (std::vector<std::string>{"a", "b", "c", "d"}));
  // After two moves, an insert and an erase, the item a is still the very object that before holds
  // at 0.
  EXPECT_TRUE(list.shares(2, before, 0));
}

}  // namespace
}  // namespace corvalen
