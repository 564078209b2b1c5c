#pragma once

// A project's page list as the window and agents see it: the pages in order, each with its
// title and whether it shows something the user has not seen yet.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/project.hpp"
#include "corvalen/shown.hpp"

namespace corvalen {

struct Page {
  Entry entry;
  // The entry's name without its last extension.
  std::string title;
  // What the page shows differs from what the user last saw.
  bool updated = false;

  friend bool operator==(const Page&, const Page&) = default;
};

struct Pages {
  // The metadata folder holds at least one page; otherwise the pages were found by a scan.
  bool set_up = false;
  std::optional<std::string> title;
  std::optional<std::string> group;
  std::vector<Page> pages;

  // {"group", "pages", "setUp", "title"} with the keys in byte order, "title" and "group" only
  // when set; each page {"entry", "title", "updated"}.
  [[nodiscard]] json::Value serialize() const;

  friend bool operator==(const Pages&, const Pages&) = default;
};

// The pages together with what each one shows: every item once, and one list per page (in the
// same order) of the positions of its items, so that pages showing one timeline share it.
struct Listing {
  Pages pages;
  ShownItems shown_items;
  std::vector<std::vector<std::size_t>> shown;
};

}  // namespace corvalen
