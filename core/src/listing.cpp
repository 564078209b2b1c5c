#include "corvalen/listing.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <utility>

#include "corvalen/text.hpp"

namespace corvalen::listing {

namespace {

// What the order compares, worked out once per project instead of once per comparison: the
// lower-casing goes through ICU.
struct SortKey {
  bool pinned;
  std::optional<std::uint64_t> activity;
  std::string display;
  const std::string* root;
};

bool before(const SortKey& a, const SortKey& b) {
  if (a.pinned != b.pinned) {
    return a.pinned;
  }
  if (a.activity != b.activity) {
    if (!a.activity || !b.activity) {
      return a.activity.has_value();
    }
    return *a.activity > *b.activity;
  }
  // std::string compares as unsigned bytes, which is UTF-8's code point order.
  if (const int c = a.display.compare(b.display); c != 0) {
    return c < 0;
  }
  return *a.root < *b.root;
}

}  // namespace

void list_order(std::vector<ProjectInfo>& projects) {
  std::vector<SortKey> keys;
  keys.reserve(projects.size());
  for (const ProjectInfo& info : projects) {
    keys.push_back(
        {info.pinned, info.activity, text::to_lower(info.title.value_or(info.name)), &info.root});
  }
  std::vector<std::size_t> order(projects.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return before(keys[a], keys[b]); });
  std::vector<ProjectInfo> sorted;
  sorted.reserve(projects.size());
  for (const std::size_t i : order) {
    sorted.push_back(std::move(projects[i]));
  }
  projects = std::move(sorted);
}

}  // namespace corvalen::listing
