#pragma once

// Finding and placing the items of a record's list by id, as the timeline and recording edits do:
// the first item with an id counts, and an index past the end means the end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalen::id_lists {

// The place of the first item whose id is exactly `id`.
template <typename T>
std::optional<std::size_t> index_of(const std::vector<T>& items, std::string_view id) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].id == id) {
      return i;
    }
  }
  return std::nullopt;
}

// Inserts at `index`; appends when there is none or it lies past the end.
template <typename T>
void insert_at(std::vector<T>& items, std::optional<std::uint64_t> index, T item) {
  if (index && *index <= items.size()) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(*index), std::move(item));
  } else {
    items.push_back(std::move(item));
  }
}

// Moves the item at `from` to `index` of the list without it (the end when past it).
template <typename T>
void move_to(std::vector<T>& items, std::size_t from, std::uint64_t index) {
  T item = std::move(items[from]);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
  const auto to = static_cast<std::size_t>(std::min<std::uint64_t>(index, items.size()));
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
}

}  // namespace corvalen::id_lists
