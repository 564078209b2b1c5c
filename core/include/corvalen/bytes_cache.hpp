#pragma once

// Values kept by the bytes they were made from, so that the same bytes met again need not be
// made into a value again. A value stands only for exactly its bytes: a caller that reads its
// bytes anew every time can never be handed a value made from other ones. Bounded by the bytes it
// keeps (the values it holds are of a size that follows from theirs); the least recently used go
// first. Safe to use from several threads.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalen {

template <typename Value>
class BytesCache {
 public:
  // Keeps values for at most `max_bytes` bytes in all; bytes longer than that are never kept.
  explicit BytesCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The value kept for exactly `bytes`, which becomes the most recently used; none otherwise.
  std::shared_ptr<const Value> find(std::string_view bytes) {
    const std::size_t hash = std::hash<std::string_view>{}(bytes);
    const std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      return entry.hash == hash && entry.bytes == bytes;
    });
    if (it == entries_.end()) {
      return nullptr;
    }
    std::rotate(it, it + 1, entries_.end());
    return entries_.back().value;
  }

  // Keeps `value` as made from `bytes`, making room by forgetting the least recently used.
  void keep(std::string bytes, std::shared_ptr<const Value> value) {
    if (bytes.size() > max_bytes_) {
      return;
    }
    const std::size_t hash = std::hash<std::string_view>{}(bytes);
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_,
                  [&](const Entry& entry) { return entry.hash == hash && entry.bytes == bytes; });
    std::size_t total = bytes.size();
    for (const Entry& entry : entries_) {
      total += entry.bytes.size();
    }
    auto kept = entries_.begin();
    for (; total > max_bytes_; ++kept) {
      total -= kept->bytes.size();
    }
    entries_.erase(entries_.begin(), kept);
    entries_.push_back({std::move(bytes), hash, std::move(value)});
  }

  // How many bytes, and how many values, it keeps now.
  [[nodiscard]] std::size_t bytes() const {
    const std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const Entry& entry : entries_) {
      total += entry.bytes.size();
    }
    return total;
  }
  [[nodiscard]] std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  // Bytes that many files share at their start are told apart by their hashes, not compared.
  struct Entry {
    std::string bytes;
    std::size_t hash;
    std::shared_ptr<const Value> value;
  };

  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // least recently used first
};

}  // namespace corvalen
