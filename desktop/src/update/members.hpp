#pragma once

// The members of the update records in their declared order, so that the file form (that order)
// and the value form (byte order) are made from one list.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/update/build.hpp"

namespace corvalen::update {

struct Member {
  Member(std::string_view key, json::Value value) : key(key), value(std::move(value)) {}
  // A nested record, kept in its own order.
  Member(std::string_view key, std::vector<Member> record)
      : key(key), record(std::move(record)), is_record(true) {}

  std::string_view key;
  json::Value value;
  std::vector<Member> record;
  bool is_record = false;
};

using Members = std::vector<Member>;

// The optional as its value, null when absent.
template <typename T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value();
}

// The members of a build and of a candidate, each key present.
Members members(const Build& build);
Members members(const Candidate& candidate);

// The members as one object, in declared order, as the next value of `writer`.
void write(json::PrettyWriter& writer, const Members& members);
// The members as an object value; its keys fall into byte order.
json::Value to_value(const Members& members);

}  // namespace corvalen::update
