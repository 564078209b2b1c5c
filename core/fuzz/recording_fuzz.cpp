// Reads a recording file; what reads must write text that reads again to the same recording.

#include "corvalen/recording.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto recording = Recording::parse(fuzzing::text_of(data, size));
  if (!recording) {
    (void)recording.error().message();
    return 0;
  }
  const std::string text = recording->to_json();
  auto again = Recording::parse(text);
  fuzzing::require(again.has_value());
  fuzzing::require(again->to_json() == text);
  return 0;
}
