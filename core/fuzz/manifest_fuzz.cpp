// Reads a project manifest; what reads must write text that reads again the same.

#include "corvalen/manifest.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = page::Manifest::read(fuzzing::text_of(data, size));
  if (!manifest) {
    return 0;
  }
  const std::string text = manifest->to_json();
  auto again = page::Manifest::read(text);
  fuzzing::require(again.has_value());
  fuzzing::require(again->to_json() == text);
  return 0;
}
