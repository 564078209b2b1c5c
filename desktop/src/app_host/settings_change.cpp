// Settings changes: settings.json rewritten with its other keys kept, and the revision that
// orders every change the window hears of.

#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "corvalen/app_host.hpp"
#include "corvalen/config.hpp"

namespace corvalen {

namespace {

// One for the whole process, not one per AppHost: there is one settings file, and the window must
// see the revisions in the order of the writes.
struct SettingsClock {
  std::mutex mutex;
  std::uint64_t revision = 0;
};

SettingsClock& settings_clock() {
  static SettingsClock clock;
  return clock;
}

std::string not_saved(const IoError& error) {
  return fmt::format("Corvalen couldn't save its settings: {}", error.message);
}

}  // namespace

std::expected<settings::Saved, std::string> AppHost::change_settings(
    const settings::Change& change) {
  SettingsClock& clock = settings_clock();
  const std::lock_guard lock(clock.mutex);
  auto stored = config::settings_fields(dir_);
  if (!stored) {
    // A file that does not read is the user's to fix; it is never replaced.
    return std::unexpected(not_saved(stored.error()));
  }
  const bool had_file = stored->has_value();
  json::Object fields = std::move(*stored).value_or(json::Object{});
  const Settings current = Settings::read(fields);
  const Settings next = settings::apply(current, change);
  if (next != current || !had_file) {
    if (auto written = config::write_private_atomically(
            dir_ / "settings.json", settings::file_text(std::move(fields), next));
        !written) {
      return std::unexpected(not_saved(written.error()));
    }
  }
  const settings::Saved saved{next, ++clock.revision};
  emit(WindowEvent::settings, saved.serialize());
  return saved;
}

}  // namespace corvalen
