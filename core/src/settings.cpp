/*
 * Reads, changes and writes a fixed set of on/off settings. slot ties each Setting to its member
 * and setting_names to its JSON key; the loops over settings::all rely on both. Settings::read is
 * lenient and falls back to false, while read_change rejects what it doesn't know, and apply puts
 * the resulting Change onto a copy.
 */
#include "corvalen/settings.hpp"

#include <charconv>
#include <iterator>
#include <utility>

namespace corvalen {

namespace {

// name() indexes this with the enumerator's value, so the order must match the values of Setting.
constexpr std::array<std::string_view, 3> setting_names = {"group_projects", "show_hidden_files",
                                                           "show_archive"};

// Both the const and the mutable accessor go through this one switch.
template <class S>
auto& slot(S& s, Setting setting) {
  switch (setting) {
    case Setting::group_projects:
      return s.group_projects;
    case Setting::show_hidden_files:
      return s.show_hidden_files;
    case Setting::show_archive:
      break;
  }
  // Placed after the switch so that a value outside the enumerators also gets a reference.
  return s.show_archive;
}

// A missing key and a value that isn't a boolean both read as false.
bool is_true(const json::Object& fields, std::string_view key) {
  const json::Value* v = fields.find(key);
  const bool* b = v != nullptr ? v->if_bool() : nullptr;
  return b != nullptr && *b;
}

}  // namespace

Settings Settings::read(const json::Object& fields) {
  Settings s;
  for (Setting setting : settings::all) {
    slot(s, setting) = is_true(fields, settings::name(setting));
  }
  return s;
}

json::Object Settings::serialize() const {
  json::Object out;
  for (Setting setting : settings::all) {
    out.set(std::string(settings::name(setting)), json::Value(get(setting)));
  }
  return out;
}

std::string Settings::to_json() const {
  std::string out = "{";
  for (Setting setting : settings::all) {
    if (setting != settings::all.front()) {
      out += ',';
    }
    json::append_quoted(out, settings::name(setting));
    out += get(setting) ? ":true" : ":false";
  }
  out += '}';
  return out;
}

bool Settings::get(Setting setting) const {
  return slot(*this, setting);
}

void Settings::set(Setting setting, bool on) {
  slot(*this, setting) = on;
}

namespace settings {

std::string_view name(Setting setting) {
  return setting_names[static_cast<std::size_t>(setting)];
}

json::Read<Setting> parse_setting(std::string_view name) {
  for (Setting setting : all) {
    if (settings::name(setting) == name) {
      return setting;
    }
  }
  return std::unexpected(json::unknown_variant(name, setting_names));
}

// One unknown name or non-boolean value fails the whole change. Settings that aren't named stay
// out of the Change, so apply leaves them as they are.
json::Read<Change> read_change(const json::Value& value) {
  const json::Object* object = value.if_object();
  if (object == nullptr) {
    return std::unexpected(json::invalid_type(value, "a map"));
  }
  Change change;
  for (const json::Member& member : *object) {
    auto setting = parse_setting(member.key);
    if (!setting) {
      return std::unexpected(std::move(setting.error()));
    }
    auto on = json::read_bool(member.value);
    if (!on) {
      return std::unexpected(std::move(on.error()));
    }
    change[*setting] = *on;
  }
  return change;
}

Settings apply(Settings current, const Change& change) {
  for (const auto& [setting, on] : change) {
    current.set(setting, on);
  }
  return current;
}

// Works on its own copy of `fields`, so members that aren't settings are kept in the text.
std::string file_text(json::Object fields, const Settings& settings) {
  for (Setting setting : all) {
    fields.set(std::string(name(setting)), json::Value(settings.get(setting)));
  }
  std::string text = json::to_pretty_string(json::Value(std::move(fields)));
  text += '\n';
  return text;
}

std::string Saved::serialize() const {
  std::string out = "{";
  json::append_quoted(out, "settings");
  out += ':';
  out += settings.to_json();
  out += ',';
  json::append_quoted(out, "revision");
  out += ':';
  // A 64-bit integer takes at most 20 characters. to_chars writes no terminating null, so the end
  // pointer marks how much to append.
  char digits[24];
  auto end = std::to_chars(std::begin(digits), std::end(digits), revision).ptr;
  out.append(digits, end);
  out += '}';
  return out;
}

}  // namespace settings

}  // namespace corvalen
