// Reads the settings file, a settings change and a setting's name.

#include "corvalen/json.hpp"
#include "corvalen/settings.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::text_of(data, size);
  (void)settings::parse_setting(text);
  auto value = json::parse(text);
  if (!value) {
    return 0;
  }
  if (const json::Object* fields = value->if_object()) {
    const Settings read = Settings::read(*fields);
    // The round trip compares Settings values, not text: whatever the first read kept must survive
    // writing and a second read.
    auto again = json::parse(read.to_json());
    fuzzing::require(again && again->if_object() != nullptr);
    fuzzing::require(Settings::read(*again->if_object()) == read);
  }
  // The same value is also tried as a change, object or not. Each setting is checked straight
  // after its own set, because a later pair may name it again with another state.
  if (auto change = settings::read_change(*value)) {
    Settings changed;
    for (const auto& [setting, on] : *change) {
      changed.set(setting, on);
      fuzzing::require(changed.get(setting) == on);
    }
  }
  return 0;
}
