// Reads the activity record; what reads must write text that reads again the same.

#include "corvalen/activity.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto activity = Activity::parse(fuzzing::text_of(data, size));
  if (!activity) {
    return 0;
  }
  const std::string text = activity->to_json();
  auto again = Activity::parse(text);
  fuzzing::require(again.has_value());
  fuzzing::require(again->to_json() == text);
  return 0;
}
