/*
 * Converts Build and Candidate to JSON and back. Both output forms start from one list of members:
 * write() streams it to a pretty printer and to_value() builds a json::Value from it, so the two
 * carry the same keys and values. Reading uses separate field tables, and their key names must
 * stay equal to those in members(), or a record written here would not be read back whole.
 */
#include "corvalen/update/build.hpp"

#include <array>
#include <utility>

#include "corvalen/text.hpp"
#include "corvalen/update_arguments.hpp"
#include "update/members.hpp"

// CORVALEN_BUILD_COMMIT, _BRANCH, _RUN and _TIME are string literals that the build defines for
// this source alone (empty in a development build).

namespace corvalen {

namespace update {

// A member flagged is_record is written by recursion as a nested object and its plain value is
// ignored; to_value() makes the same choice, and the two must agree.
void write(json::PrettyWriter& writer, const Members& members) {
  writer.begin_object();
  for (const Member& member : members) {
    writer.key(member.key);
    if (member.is_record) {
      write(writer, member.record);
    } else {
      writer.value(member.value);
    }
  }
  writer.end_object();
}

json::Value to_value(const Members& members) {
  json::Object object;
  for (const Member& member : members) {
    object.set(std::string(member.key), member.is_record ? to_value(member.record) : member.value);
  }
  return object;
}

Members members(const Build& build) {
  Members out;
  out.push_back({"commit", or_null(build.commit)});
  out.push_back({"branch", or_null(build.branch)});
  out.push_back({"run", or_null(build.run)});
  out.push_back({"builtAt", or_null(build.built_at)});
  return out;
}

// The source and the commit are written as they are, because Candidate::read requires both; the
// other keys stay in the list even when the candidate has no value for them.
Members members(const Candidate& candidate) {
  Members out;
  out.push_back({"source", json::Value(update_source::name(candidate.source))});
  out.push_back({"commit", json::Value(candidate.commit)});
  out.push_back({"branch", or_null(candidate.branch)});
  out.push_back({"run", or_null(candidate.run)});
  out.push_back({"url", or_null(candidate.url)});
  out.push_back({"builtAt", or_null(candidate.built_at)});
  out.push_back({"version", or_null(candidate.version)});
  return out;
}

}  // namespace update

Build Build::running() {
  return from_settings(CORVALEN_BUILD_COMMIT, CORVALEN_BUILD_BRANCH, CORVALEN_BUILD_RUN,
                       CORVALEN_BUILD_TIME);
}

Build Build::from_settings(std::string_view commit, std::string_view branch, std::string_view run,
                           std::string_view built_at) {
  Build build{non_empty(commit), non_empty(branch), std::nullopt, non_empty(built_at)};
  // A run that is not a plain decimal number leaves build.run empty instead of failing: "812"
  // gives 812, while "x812" gives no run, and the other fields are kept.
  if (auto run_text = non_empty(run)) {
    build.run = text::unsigned_decimal(*run_text);
  }
  return build;
}

json::Value Build::to_json() const {
  return update::to_value(update::members(*this));
}

void Build::write(json::PrettyWriter& writer) const {
  update::write(writer, update::members(*this));
}

// No key is required here, unlike in Candidate::read, so a build with no values at all can still
// be read. A key that occurs twice is refused.
json::Read<Build> Build::read(const json::Value& value) {
  Build build;
  const std::array<json::Field, 4> fields = {
      json::into("commit", false, build.commit, json::read_optional_string),
      json::into("branch", false, build.branch, json::read_optional_string),
      json::into("run", false, build.run, json::read_optional_u64),
      json::into("builtAt", false, build.built_at, json::read_optional_string),
  };
  return json::read_as<Build>(value, "struct Build", fields, build, nullptr,
                              json::Duplicates::refuse);
}

json::Value Candidate::to_json() const {
  return update::to_value(update::members(*this));
}

void Candidate::write(json::PrettyWriter& writer) const {
  update::write(writer, update::members(*this));
}

json::Read<Candidate> Candidate::read(const json::Value& value) {
  Candidate candidate;
  const std::array<json::Field, 7> fields = {
      json::into("source", true, candidate.source, update_source::deserialize),
      json::into("commit", true, candidate.commit, json::read_string),
      json::into("branch", false, candidate.branch, json::read_optional_string),
      json::into("run", false, candidate.run, json::read_optional_u64),
      json::into("url", false, candidate.url, json::read_optional_string),
      json::into("builtAt", false, candidate.built_at, json::read_optional_string),
      json::into("version", false, candidate.version, json::read_optional_string),
  };
  return json::read_as<Candidate>(value, "struct Candidate", fields, candidate, nullptr,
                                  json::Duplicates::refuse);
}

}  // namespace corvalen
