// Decodes Base64; what decodes encodes back to text that decodes to the same bytes, and any bytes
// encode to text that decodes to them.

#include "corvalen/base64.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::text_of(data, size);
  if (auto decoded = base64::decode(text)) {
    auto again = base64::decode(base64::encode(*decoded));
    fuzzing::require(again && *again == *decoded);
  }
  auto round = base64::decode(base64::encode(text));
  fuzzing::require(round && *round == text);
  return 0;
}
