// An operation (after the first NUL) applied to a recording (before it, or an empty one when that
// does not read): a refusal or a result that writes and reads again.

#include "corvalen/json.hpp"
#include "corvalen/recording.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [recording_text, op_text] = fuzzing::split_at_nul(fuzzing::text_of(data, size));
  auto op_value = json::parse(op_text);
  if (!op_value) {
    return 0;
  }
  auto op = RecordingOp::deserialize(*op_value);
  if (!op) {
    return 0;
  }
  auto parsed = Recording::parse(recording_text);
  Recording recording = parsed ? std::move(*parsed) : Recording{};
  auto applied = recording.apply(std::move(*op));
  if (!applied) {
    (void)applied.error().message();
    return 0;
  }
  fuzzing::require(Recording::parse(recording.to_json()).has_value());
  return 0;
}
