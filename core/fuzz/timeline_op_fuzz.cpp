// An operation (after the first NUL) applied to a timeline (before it, or an empty one when that
// does not read): a refusal or a result that writes and reads again.

#include "corvalen/json.hpp"
#include "corvalen/timeline.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [timeline_text, op_text] = fuzzing::split_at_nul(fuzzing::text_of(data, size));
  auto op_value = json::parse(op_text);
  if (!op_value) {
    return 0;
  }
  auto op = TimelineOp::deserialize(*op_value);
  if (!op) {
    return 0;
  }
  auto parsed = Timeline::parse(timeline_text);
  Timeline timeline = parsed ? std::move(*parsed) : Timeline{};
  auto applied = timeline.apply_inner(std::move(*op));
  if (!applied) {
    (void)applied.error().message();
    return 0;
  }
  timeline.normalize();
  fuzzing::require(Timeline::parse(timeline.to_json()).has_value());
  return 0;
}
