#pragma once

// An ordered list of values that its copies share. Copying the list copies one pointer per item;
// changing an item through `edit` copies that item alone (when another list still holds it), so
// every earlier copy keeps exactly what it had. Items are never changed in place while shared,
// which is what lets undo snapshots, cached timelines and a caller's copy share the scenes,
// parts and options that an edit did not touch.
//
// Reading looks like a std::vector of const items: `for (const Scene& s : timeline.scenes)`,
// `scene.parts[0].options.front()`. Two lists are equal when their items are, and an item held
// by both is equal without being looked at.
//
// A reference from `edit` stays good until the list is next copied or changed.

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace corvalen {

template <typename T>
class SharedList {
  using Slot = std::shared_ptr<const T>;
  using Slots = std::vector<Slot>;

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const T&;
  using const_reference = const T&;

  // Random access over the items, as const values.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;

    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }

    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    friend class SharedList;
    explicit const_iterator(typename Slots::const_iterator at) : at_(at) {}
    typename Slots::const_iterator at_{};
  };
  using iterator = const_iterator;

  SharedList() = default;
  SharedList(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  // From plain values, as builders and tests make them.
  SharedList(std::vector<T> items) {
    slots_.reserve(items.size());
    for (T& item : items) {
      slots_.push_back(make(std::move(item)));
    }
  }

  [[nodiscard]] size_type size() const { return slots_.size(); }
  [[nodiscard]] bool empty() const { return slots_.empty(); }
  [[nodiscard]] const_iterator begin() const { return const_iterator(slots_.begin()); }
  [[nodiscard]] const_iterator end() const { return const_iterator(slots_.end()); }
  [[nodiscard]] const T& operator[](size_type i) const { return *slots_[i]; }
  [[nodiscard]] const T& front() const { return *slots_.front(); }
  [[nodiscard]] const T& back() const { return *slots_.back(); }

  // The item at `i`, to change: copied first when another list holds it too.
  T& edit(size_type i) {
    Slot& slot = slots_[i];
    if (slot.use_count() == 1) {
      // Another holder may just have let go on another thread: its reads come before our writes.
      std::atomic_thread_fence(std::memory_order_acquire);
    } else {
      slot = make(T(*slot));
    }
    // Held by this list alone, and made as a T (see make).
    return const_cast<T&>(*slot);
  }

  void reserve(size_type n) { slots_.reserve(n); }
  void clear() { slots_.clear(); }
  void push_back(T item) { slots_.push_back(make(std::move(item))); }
  const_iterator insert(const_iterator at, T item) {
    return const_iterator(slots_.insert(at.at_, make(std::move(item))));
  }
  const_iterator erase(const_iterator at) { return const_iterator(slots_.erase(at.at_)); }
  template <typename Predicate>
  size_type erase_if(Predicate keep_out) {
    return std::erase_if(slots_, [&](const Slot& slot) { return keep_out(*slot); });
  }
  // Moves the item at `from` to the place `to`, the others keeping their order.
  void move(size_type from, size_type to) {
    const auto first = slots_.begin();
    if (from < to) {
      std::rotate(first + difference_type(from), first + difference_type(from + 1),
                  first + difference_type(to + 1));
    } else if (to < from) {
      std::rotate(first + difference_type(to), first + difference_type(from),
                  first + difference_type(from + 1));
    }
  }

  // Puts `items` in place of those from `begin` up to `end`.
  void replace(size_type begin, size_type end, std::vector<T> items) {
    Slots made;
    made.reserve(items.size());
    for (T& item : items) {
      made.push_back(make(std::move(item)));
    }
    const auto first = slots_.begin() + difference_type(begin);
    slots_.insert(slots_.erase(first, first + difference_type(end - begin)),
                  std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  }
  // Puts the very item that `other` holds at `j` in place `i`, for one equal to it.
  void share(size_type i, const SharedList& other, size_type j) { slots_[i] = other.slots_[j]; }

  // Whether the item at `i` is the very item that `other` holds at `j`.
  [[nodiscard]] bool shares(size_type i, const SharedList& other, size_type j) const {
    return slots_[i] == other.slots_[j];
  }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return std::equal(a.slots_.begin(), a.slots_.end(), b.slots_.begin(), b.slots_.end(),
                      [](const Slot& x, const Slot& y) { return x == y || *x == *y; });
  }

 private:
  // Items are made as T, so `edit` may change the one a list holds alone.
  static Slot make(T item) { return std::make_shared<T>(std::move(item)); }

  template <typename It>
  void assign(It first, It last) {
    slots_.reserve(static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) {
      slots_.push_back(make(T(*first)));
    }
  }

  Slots slots_;
};

}  // namespace corvalen
