// Reads a timeline file; what reads must write text that reads again to the same timeline.

#include "corvalen/timeline.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto timeline = Timeline::parse(fuzzing::text_of(data, size));
  if (!timeline) {
    (void)timeline.error().message();
    return 0;
  }
  const std::string text = timeline->to_json();
  auto again = Timeline::parse(text);
  fuzzing::require(again.has_value());
  fuzzing::require(again->to_json() == text);
  return 0;
}
