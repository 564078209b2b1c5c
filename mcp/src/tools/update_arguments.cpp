/*
 * Turns the arguments of update_app into a checked UpdateRequest. update_request first has read()
 * refuse unknown keys and fill the typed fields, then applies the rules that span several fields.
 * A blank branch is dropped before those rules because they test only whether a field is set, and
 * the source is settled last, once no rule has refused.
 */
#include "corvalen/update_arguments.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "corvalen/text.hpp"

namespace corvalen {

namespace {

// The order must match the values of UpdateSource: name() indexes this array with the enumerator,
// and deserialize() casts the matched index back.
constexpr std::array<std::string_view, 2> source_names = {"release", "ci"};

// The keys update_app reads, in the order its refusal of another key lists them.
constexpr std::array<std::string_view, 6> accepted_keys = {"source",     "branch", "run_id",
                                                           "check_only", "build",  "force"};

std::string unknown_field(std::string_view key) {
  std::string out = "unknown field `" + std::string(key) + "`, expected one of ";
  for (std::size_t i = 0; i < accepted_keys.size(); ++i) {
    out += i == 0 ? "`" : ", `";
    out += accepted_keys[i];
    out += '`';
  }
  return out;
}

// An explicit null reads the same as a key left out: no source chosen.
json::Read<std::optional<UpdateSource>> read_optional_source(const json::Value& value) {
  if (value.is_null()) {
    return std::optional<UpdateSource>();
  }
  auto source = update_source::deserialize(value);
  if (!source) {
    return std::unexpected(std::move(source.error()));
  }
  return std::optional<UpdateSource>(*source);
}

json::Read<UpdateRequest> read(const json::Object& arguments) {
  // Keys are checked before any value is read, so an unknown key is refused even when another
  // value is malformed.
  for (const json::Member& m : arguments) {
    if (std::find(accepted_keys.begin(), accepted_keys.end(), m.key) == accepted_keys.end()) {
      return std::unexpected(unknown_field(m.key));
    }
  }
  UpdateRequest request;
  const json::Field fields[] = {
      json::into("source", false, request.source, read_optional_source),
      json::into("branch", false, request.branch, json::read_optional_string),
      json::into("run_id", false, request.run_id, json::read_optional_u64),
      json::into("check_only", false, request.check_only, json::read_bool),
      json::into("build", false, request.build, json::read_bool),
      json::into("force", false, request.force, json::read_bool),
  };
  if (auto r = json::read_record(arguments, fields, nullptr, json::Duplicates::refuse); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return request;
}

}  // namespace

namespace update_source {

std::string_view name(UpdateSource source) {
  return source_names[static_cast<std::size_t>(source)];
}

json::Read<UpdateSource> deserialize(const json::Value& value) {
  auto index = json::read_variant_name(value, source_names);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  return static_cast<UpdateSource>(*index);
}

}  // namespace update_source

namespace update {

bool is_release_branch(std::string_view branch) {
  // Case, outer white space and ref prefixes are ignored: " Refs/Heads/Release " and
  // "heads/release" both come down to "release" and match, while "release/2" does not. `rest` is a
  // view into `name`, so `name` has to outlive it.
  std::string name = text::ascii_lower(text::trim_white_space(branch));
  std::string_view rest = name;
  for (std::string_view prefix : {"refs/", "heads/"}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
    }
  }
  return rest == "release";
}

}  // namespace update

namespace tools {

ToolResult<UpdateRequest> update_request(const json::Object& arguments,
                                         std::string_view site_host) {
  auto read_request = read(arguments);
  if (!read_request) {
    return std::unexpected(ToolError("update_app: " + read_request.error()));
  }
  UpdateRequest request = std::move(*read_request);
  if (request.branch && text::trim_white_space(*request.branch).empty()) {
    request.branch.reset();
  }
  // An absent run_id passes, since an empty optional does not equal 0.
  if (request.run_id == 0u) {
    return std::unexpected(ToolError("run_id must be the run's id, a whole number above 0"));
  }
  // check_only and force are left out because they do not tie a request to ci.
  const bool for_ci = request.branch || request.run_id || request.build;
  if (request.source == UpdateSource::release && for_ci) {
    return std::unexpected(
        ToolError("branch, run_id and build are for source ci; a release has neither"));
  }
  if (request.run_id && (request.branch || request.build)) {
    return std::unexpected(ToolError("give either a run_id or a branch to build, not both"));
  }
  if (request.build && request.check_only) {
    return std::unexpected(ToolError("build starts a build, so it cannot also be check_only"));
  }
  if (request.build && request.branch && update::is_release_branch(*request.branch)) {
    return std::unexpected(ToolError("a build of release publishes it and redeploys " +
                                     std::string(site_host) +
                                     ", so update_app never starts one; it builds trial builds "
                                     "of other branches only"));
  }
  // A branch, run_id or build implies ci, so a branch "fix" given alone yields source ci. With
  // none of them the source stays as given, possibly unset.
  if (for_ci) {
    request.source = UpdateSource::ci;
  }
  return request;
}

}  // namespace tools

}  // namespace corvalen
