/*
 * Converts an Activity, a map from project roots to marks, between JSON text and memory.
 * Activity::parse turns text into a JSON value and hands it to Activity::read, which goes through
 * read_projects and read_mark down to the single fields. Activities and marks may be written as
 * objects or as arrays with their fields in a fixed order. The first error met is passed up
 * unchanged and nothing half read is returned.
 */
#include "corvalen/activity.hpp"

#include <array>
#include <utility>

namespace corvalen {

namespace {

using Done = std::expected<void, std::string>;

// The message of a record given as an array of the wrong length; `wanted` names the record
// with its number of elements, and a longer array than the record has is always refused.
std::string invalid_length(std::size_t length, std::size_t fields, std::string_view wanted) {
  // With fields at 2, a length of 3 gives "fewer elements in array", while a length of 1 gives the
  // text in wanted.
  return json::invalid_length(length, length > fields ? "fewer elements in array" : wanted);
}

json::Read<Mark> read_mark(const json::Value& value) {
  Mark mark;
  // Both field readers write into mark by reference and serve the array and the object form alike,
  // so a field is checked the same way in either.
  auto fingerprint = [&](const json::Value& v) -> Done {
    auto s = json::read_string(v);
    if (!s) {
      return std::unexpected(std::move(s.error()));
    }
    mark.fingerprint = std::move(*s);
    return {};
  };
  auto at = [&](const json::Value& v) -> Done {
    auto n = json::read_u64(v);
    if (!n) {
      return std::unexpected(std::move(n.error()));
    }
    mark.at = *n;
    return {};
  };

  if (const json::Array* array = value.if_array()) {
    // The length has to be settled first, because the code below indexes elements 0 and 1
    // directly.
    if (array->size() != 2) {
      return std::unexpected(invalid_length(array->size(), 2, "struct Mark with 2 elements"));
    }
    if (auto done = fingerprint((*array)[0]); !done) {
      return std::unexpected(std::move(done.error()));
    }
    if (auto done = at((*array)[1]); !done) {
      return std::unexpected(std::move(done.error()));
    }
    return mark;
  }
  auto object = json::read_object(value, "struct Mark");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  const std::array<json::Field, 2> fields = {
      json::Field{"fingerprint", true, fingerprint},
      json::Field{"at", true, at},
  };
  if (auto done = json::read_record(**object, fields, nullptr, json::Duplicates::refuse); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return mark;
}

// Roots follow map rules: a root named twice keeps its later mark.
Done read_projects(const json::Value& value, Activity& activity) {
  // Unlike the records around it, the projects value has no array form.
  const json::Object* object = value.if_object();
  if (object == nullptr) {
    return std::unexpected(json::invalid_type(value, "a map"));
  }
  for (const json::Member& member : *object) {
    auto mark = read_mark(member.value);
    if (!mark) {
      // Marks already placed in activity are dropped with it, since the caller returns the error
      // instead.
      return std::unexpected(std::move(mark.error()));
    }
    activity.projects.emplace(member.key, std::move(*mark));
  }
  return {};
}

}  // namespace

json::Read<Activity> Activity::parse(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return read(*value);
}

json::Read<Activity> Activity::read(const json::Value& value) {
  Activity activity;
  if (const json::Array* array = value.if_array()) {
    // An empty array is accepted and leaves projects empty, one element is read as the projects
    // map, and two or more are refused.
    if (array->size() > 1) {
      return std::unexpected(invalid_length(array->size(), 1, "struct Activity with 1 element"));
    }
    if (!array->empty()) {
      if (auto done = read_projects(array->front(), activity); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    return activity;
  }
  auto object = json::read_object(value, "struct Activity");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  const std::array<json::Field, 1> fields = {
      json::Field{"projects", false,
                  [&](const json::Value& v) { return read_projects(v, activity); }},
  };
  if (auto done = json::read_record(**object, fields, nullptr, json::Duplicates::refuse); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return activity;
}

std::string Activity::to_json() const {
  json::PrettyWriter writer;
  // The key is written even when there are no projects, which gives an empty inner object.
  writer.begin_object().key("projects").begin_object();
  for (const auto& [root, mark] : projects) {
    writer.key(root).begin_object();
    writer.key("fingerprint").string(mark.fingerprint);
    writer.key("at").u64(mark.at);
    writer.end_object();
  }
  writer.end_object().end_object();
  return writer.take();
}

}  // namespace corvalen
