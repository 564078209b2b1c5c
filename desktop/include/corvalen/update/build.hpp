#pragma once

// The identity of a build, above all the running one, and of a build that an update channel
// offers, with their two JSON forms: the value form of the update report (every key present,
// null when absent, keys in byte order) and the file form inside update.json (the same keys in
// the order of the fields below).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/json.hpp"
#include "corvalen/update_request.hpp"

namespace corvalen {

struct Build {
  // The full source commit id; a build without one is a development build.
  std::optional<std::string> commit{};
  std::optional<std::string> branch{};
  // The CI run that made it.
  std::optional<std::uint64_t> run{};
  // RFC 3339 in UTC to the second.
  std::optional<std::string> built_at{};

  // This program, from the four build settings fixed when it was built.
  static Build running();
  // A build from the texts of the four settings: each trimmed, empty meaning absent; the run
  // must be a decimal number that fits 64 bits, with at most one "+" before it, or there is none.
  static Build from_settings(std::string_view commit, std::string_view branch, std::string_view run,
                             std::string_view built_at);

  [[nodiscard]] bool is_development() const { return !commit.has_value(); }

  // "commit", "branch", "run", "builtAt", each present.
  [[nodiscard]] json::Value to_json() const;
  // The same keys in that order, as the next value of `writer`.
  void write(json::PrettyWriter& writer) const;
  // An object whose keys may each be missing or null. A key given twice or a value of the wrong
  // type fails with the JSON reader's message; unknown keys are ignored.
  static json::Read<Build> read(const json::Value& value);

  friend bool operator==(const Build&, const Build&) = default;
};

// A build on offer from the release or the CI channel.
struct Candidate {
  UpdateSource source = UpdateSource::release;
  std::string commit{};
  std::optional<std::string> branch{};
  std::optional<std::uint64_t> run{};
  // The build's page, as the channel reports it.
  std::optional<std::string> url{};
  std::optional<std::string> built_at{};
  std::optional<std::string> version{};

  // "source", "commit", "branch", "run", "url", "builtAt", "version", each present.
  [[nodiscard]] json::Value to_json() const;
  void write(json::PrettyWriter& writer) const;
  // As `Build::read`, but "source" and "commit" are required.
  static json::Read<Candidate> read(const json::Value& value);

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

}  // namespace corvalen
