// Reads arbitrary bytes; whatever is read must come back equal from both written forms, and
// writing what was read back must give the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvalen/json.hpp"

namespace {

void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

void check_round_trip(const corvalen::json::Value& value, const std::string& text) {
  auto again = corvalen::json::parse(text);
  require(again.has_value());
  require(*again == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = corvalen::json::parse(text);
  if (!value) {
    require(value.error().find(" at line ") != std::string::npos);
    return 0;
  }
  std::string compact = corvalen::json::to_string(*value);
  std::string pretty = corvalen::json::to_pretty_string(*value);
  check_round_trip(*value, compact);
  check_round_trip(*value, pretty);
  require(corvalen::json::to_string(*corvalen::json::parse(compact)) == compact);
  require(corvalen::json::PrettyWriter().value(*value).take() == pretty);
  (void)corvalen::json::describe(*value);
  return 0;
}
