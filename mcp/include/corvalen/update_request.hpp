#pragma once

// What an agent asks of the self-update flow.

#include <cstdint>
#include <optional>
#include <string>

namespace corvalen {

enum class UpdateSource { release, ci };

struct UpdateRequest {
  std::optional<UpdateSource> source{};
  std::optional<std::string> branch{};
  std::optional<std::uint64_t> run_id{};  // a CI run id, never 0
  bool check_only = false;
  bool build = false;
  bool force = false;

  friend bool operator==(const UpdateRequest&, const UpdateRequest&) = default;
};

}  // namespace corvalen
