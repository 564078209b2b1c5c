#pragma once

// The application's own settings: three switches kept in settings.json in the configuration
// folder, a change of some of them, and the settings paired with their change counter as the
// window receives them. Finding, reading and writing the file itself is the configuration
// folder's job; this module gives the records and their JSON forms.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "corvalen/json.hpp"

namespace corvalen {

// The name of one switch, in the order the settings are declared.
enum class Setting { group_projects, show_hidden_files, show_archive };

struct Settings {
  // The project list shows the groups agents give projects instead of one list by activity.
  bool group_projects = false;
  // The files panel shows names that start with a dot.
  bool show_hidden_files = false;
  // The files panel shows what was archived, to restore it or delete it for good.
  bool show_archive = false;

  // Each switch is on only when its key holds the JSON value true; anything else (missing, a
  // string "true", a number, null) is off. Other keys are not looked at.
  static Settings read(const json::Object& fields);

  // The value form: an object with all three keys (its keys sorted, as every object's are).
  [[nodiscard]] json::Object serialize() const;
  // Compact text with the keys in declared order, for answers written straight to text.
  [[nodiscard]] std::string to_json() const;

  [[nodiscard]] bool get(Setting setting) const;
  void set(Setting setting, bool on);

  friend bool operator==(const Settings&, const Settings&) = default;
};

namespace settings {

inline constexpr std::array<Setting, 3> all = {Setting::group_projects, Setting::show_hidden_files,
                                               Setting::show_archive};

// The setting's key: "group_projects", "show_hidden_files" or "show_archive".
std::string_view name(Setting setting);

// Another name is refused: unknown variant `x`, expected one of `group_projects`, ...
json::Read<Setting> parse_setting(std::string_view name);

// A settings change: the switches it names and their new values; others keep theirs.
using Change = std::map<Setting, bool>;

// Reads a change given as a JSON object from setting name to boolean.
json::Read<Change> read_change(const json::Value& value);

// The settings with every switch the change names set to its value.
Settings apply(Settings current, const Change& change);

// The text of settings.json for the stored fields with the three switches set from `settings`:
// every other key kept with its value, keys in ascending byte order, pretty-printed with two
// spaces, ending in one newline.
std::string file_text(json::Object fields, const Settings& settings);

// The settings with the process-wide count of settings changes, as the window receives them.
struct Saved {
  Settings settings;
  std::uint64_t revision = 0;

  // Compact text: {"settings":{...},"revision":N}.
  [[nodiscard]] std::string serialize() const;

  friend bool operator==(const Saved&, const Saved&) = default;
};

}  // namespace settings

}  // namespace corvalen
