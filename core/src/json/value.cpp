/*
 * Stores an object's members in a vector sorted by key and gives Value its rules for numbers.
 * find, set and erase share one binary search, which works only while that order holds, so set
 * inserts at the place the search returns. The record of duplicate keys is separate: set and erase
 * leave it alone.
 */
#include <algorithm>
#include <utility>

#include "corvalen/json.hpp"

namespace corvalen::json {

namespace {

auto lower_bound_key(const std::vector<Member>& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Member& m, std::string_view k) { return m.key < k; });
}

}  // namespace

std::vector<Member>::const_iterator Object::begin() const {
  return members_.begin();
}
std::vector<Member>::const_iterator Object::end() const {
  return members_.end();
}

const Value* Object::find(std::string_view key) const {
  auto it = lower_bound_key(members_, key);
  // The search gives the first key not less than the one wanted, which may be a different key or
  // the end, so both are checked.
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

// An insertion or removal shifts members, so references and pointers from earlier set or find
// calls may no longer be valid.
Value& Object::set(std::string key, Value value) {
  auto it = lower_bound_key(members_, key);
  if (it != members_.end() && it->key == key) {
    // The search returns a const iterator; its index gives the writable element.
    auto& slot = members_[static_cast<std::size_t>(it - members_.begin())].value;
    slot = std::move(value);
    return slot;
  }
  auto pos = members_.insert(it, Member{std::move(key), std::move(value)});
  return pos->value;
}

bool Object::erase(std::string_view key) {
  auto it = lower_bound_key(members_, key);
  if (it == members_.end() || it->key != key) {
    return false;
  }
  members_.erase(it);
  return true;
}

bool Object::is_duplicate(std::string_view key) const {
  return std::find(duplicates_.begin(), duplicates_.end(), key) != duplicates_.end();
}

bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}

// Non-negative numbers take the unsigned form, so 5 has one representation whether it came from a
// signed or an unsigned source.
Value::Value(std::int64_t n) {
  if (n >= 0) {
    storage_ = static_cast<std::uint64_t>(n);
  } else {
    storage_ = n;
  }
}

Value::Value(Array a) : storage_(std::move(a)) {}
Value::Value(Object o) : storage_(std::move(o)) {}

bool Value::is_number() const {
  auto k = kind();
  return k == Kind::unsigned_integer || k == Kind::signed_integer || k == Kind::floating;
}

std::optional<double> Value::as_f64() const {
  if (auto* u = if_u64()) {
    return static_cast<double>(*u);
  }
  if (auto* i = if_i64()) {
    return static_cast<double>(*i);
  }
  if (auto* d = if_f64()) {
    return *d;
  }
  return std::nullopt;
}

}  // namespace corvalen::json
