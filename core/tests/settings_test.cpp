/*
 * Checks the three switches of Settings as they pass between JSON and memory. Reading stored
 * fields is lenient: a switch with an odd value is simply off. Reading a requested change is
 * strict and answers with a message. A change travels from read_change through apply to file_text,
 * which lays the switches over the file's other keys and keeps those.
 */
#include "corvalen/settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace corvalen {
namespace {

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  // The message is built only when the check fails, so error() is not called on a good value.
  // EXPECT rather than ASSERT, because ASSERT returns without a value and will not compile in a
  // function that returns one.
  EXPECT_TRUE(value.has_value()) << text << ": " << value.error();
  return value ? *value : json::Value();
}

json::Object fields_of(std::string_view text) {
  json::Value value = parsed(text);
  // Points into value, so the fields are copied out before value goes.
  const json::Object* object = value.if_object();
  EXPECT_NE(object, nullptr) << text;
  return object != nullptr ? *object : json::Object();
}

TEST(SettingsRead, OnlyTheValueTrueTurnsASwitchOn) {
  struct Case {
    std::string_view fields;
    Settings expected;
  };
  // Expected switches stand in the order group_projects, show_hidden_files, show_archive. Strings,
  // numbers, null and arrays count as off rather than as errors, and a key must match exactly: a
  // capital letter or a trailing space makes it another key.
  const Case cases[] = {
      {"{}", {}},
      {R"({"group_projects": "true"})", {}},
      {R"({"show_archive": true, "theme": "dark"})", {false, false, true}},
      {R"({"group_projects": 1, "show_hidden_files": null, "show_archive": [true]})", {}},
      {R"({"group_projects": true, "show_hidden_files": true, "show_archive": false})",
       {true, true, false}},
      {R"({"Show_Archive": true, "show_hidden_files ": true})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Settings::read(fields_of(c.fields)), c.expected) << c.fields;
  }
}

TEST(SettingsWrite, AllThreeKeysAlwaysWritten) {
  const Settings off;
  const Settings some{true, false, true};
  // The value form sorts its keys like every object; the text form keeps the declared order.
  EXPECT_EQ(json::to_string(off.serialize()),
            R"({"group_projects":false,"show_archive":false,"show_hidden_files":false})");
  EXPECT_EQ(json::to_string(some.serialize()),
            R"({"group_projects":true,"show_archive":true,"show_hidden_files":false})");
  EXPECT_EQ(off.to_json(),
            R"({"group_projects":false,"show_hidden_files":false,"show_archive":false})");
  EXPECT_EQ(some.to_json(),
            R"({"group_projects":true,"show_hidden_files":false,"show_archive":true})");
  EXPECT_EQ(Settings::read(some.serialize()), some);
}

TEST(SettingsSaved, CompactWithSettingsThenRevision) {
  EXPECT_EQ((settings::Saved{{}, 0}).serialize(),
            R"({"settings":{"group_projects":false,"show_hidden_files":false,)"
            R"("show_archive":false},"revision":0})");
  EXPECT_EQ((settings::Saved{{false, true, false}, 3}).serialize(),
            R"({"settings":{"group_projects":false,"show_hidden_files":true,)"
            R"("show_archive":false},"revision":3})");
  // The largest 64-bit revision must come out digit for digit; passed through a double it would
  // end in 616 instead of 615.
  EXPECT_EQ(
      (settings::Saved{{true, true, true}, std::numeric_limits<std::uint64_t>::max()}).serialize(),
      R"({"settings":{"group_projects":true,"show_hidden_files":true,)"
      R"("show_archive":true},"revision":18446744073709551615})");
}

TEST(SettingsChange, ReadsNamesAndBooleans) {
  for (Setting setting : settings::all) {
    auto back = settings::parse_setting(settings::name(setting));
    ASSERT_TRUE(back.has_value()) << settings::name(setting);
    EXPECT_EQ(*back, setting);
  }
  auto change = settings::read_change(parsed(R"({"show_archive": true, "group_projects": false})"));
  ASSERT_TRUE(change.has_value()) << change.error();
  // The text names show_archive first, but the change lists group_projects first.
  EXPECT_EQ(*change,
            (settings::Change{{Setting::group_projects, false}, {Setting::show_archive, true}}));
  // Naming no switch is a valid change, not an error.
  auto empty = settings::read_change(parsed("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(SettingsChange, RefusalMessages) {
  struct Case {
    std::string_view change;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"zoom": true})",
       "unknown variant `zoom`, expected one of `group_projects`, `show_hidden_files`, "
       "`show_archive`"},
      {R"({"show_archive": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"group_projects": null})", "invalid type: null, expected a boolean"},
      {R"({"group_projects": 1})", "invalid type: integer `1`, expected a boolean"},
      // Members are examined in byte order of their keys.
      {R"({"zoom": true, "show_archive": 2})", "invalid type: integer `2`, expected a boolean"},
      {"[]", "invalid type: sequence, expected a map"},
      {"true", "invalid type: boolean `true`, expected a map"},
  };
  for (const Case& c : cases) {
    auto change = settings::read_change(parsed(c.change));
    ASSERT_FALSE(change.has_value()) << c.change;
    EXPECT_EQ(change.error(), c.message) << c.change;
  }
}

TEST(SettingsChange, ApplySetsOnlyTheNamedSwitches) {
  const Settings current{true, false, true};
  EXPECT_EQ(settings::apply(current, {}), current);
  // Two switches flip, and group_projects, which is not named, stays on.
  EXPECT_EQ(settings::apply(current,
                            {{Setting::show_hidden_files, true}, {Setting::show_archive, false}}),
            (Settings{true, true, false}));
  EXPECT_EQ(settings::apply(current, {{Setting::group_projects, true}}), current);
}

TEST(SettingsFile, RoundTripKeepsUnknownKeysByteForByte) {
  // The text already has the written layout: two-space indent, sorted keys, a final line feed.
  // Text laid out otherwise would not come back byte for byte. The control character stays an
  // escape, while é and the slash stay plain.
  const std::string_view text = R"({
  "group_projects": true,
  "show_archive": false,
  "show_hidden_files": false,
  "theme": {
    "accent": [
      1,
      -2,
      2.5,
      "\u0001é/"
    ],
    "empty": {},
    "none": null
  },
  "window": []
}
)";
  json::Object fields = fields_of(text);
  EXPECT_EQ(settings::file_text(fields, Settings::read(fields)), text);
}

TEST(SettingsFile, RewriteSortsKeysAndReplacesTheSwitches) {
  // The odd show_archive value reads as off and is overwritten with false; 1.50 is kept as a
  // number, not as text, and so returns as 1.5.
  json::Object fields =
      fields_of(R"({"zoom": 1.50, "show_archive": "yes", "a": true, "group_projects": true})");
  Settings changed = settings::apply(Settings::read(fields), {{Setting::show_hidden_files, true}});
  EXPECT_EQ(settings::file_text(fields, changed), R"({
  "a": true,
  "group_projects": true,
  "show_archive": false,
  "show_hidden_files": true,
  "zoom": 1.5
}
)");
  // With no fields at all, the three switches are still written.
  EXPECT_EQ(settings::file_text({}, {}), R"({
  "group_projects": false,
  "show_archive": false,
  "show_hidden_files": false
}
)");
}

}  // namespace
}  // namespace corvalen
