#pragma once

// Finding and placing the items of a record's list by id, as the timeline and recording edits do:
// the first item with an id counts, and an index past the end means the end. The lists are
// std::vector or SharedList.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/shared_list.hpp"

namespace corvalen::id_lists {

// The place of the first item whose id is exactly `id`.
template <typename List>
std::optional<std::size_t> index_of(const List& items, std::string_view id) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].id == id) {
      return i;
    }
  }
  return std::nullopt;
}

// Inserts at `index`; appends when there is none or it lies past the end.
template <typename List>
void insert_at(List& items, std::optional<std::uint64_t> index, typename List::value_type item) {
  if (index && *index <= items.size()) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(*index), std::move(item));
  } else {
    items.push_back(std::move(item));
  }
}

// Where an item taken out of a list of `count` items goes back for `index`: there, or last.
inline std::size_t place_after_taking(std::size_t count, std::uint64_t index) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(index, count - 1));
}

// Moves the item at `from` to `index` of the list without it (the end when past it).
template <typename T>
void move_to(std::vector<T>& items, std::size_t from, std::uint64_t index) {
  T item = std::move(items[from]);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
  const std::size_t to = place_after_taking(items.size() + 1, index);
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
}

template <typename T>
void move_to(SharedList<T>& items, std::size_t from, std::uint64_t index) {
  items.move(from, place_after_taking(items.size(), index));
}

}  // namespace corvalen::id_lists
