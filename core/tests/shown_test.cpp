/*
 * Checks two functions over Shown items, which carry a name, a text and, for timelines, the
 * timeline itself. shown::texts reduces items to name and text pairs, while shown::changed
 * compares one item with the text last seen, passed as a pointer that is null when it was never
 * seen. The cases build on one small timeline, so the expected answer follows from the single
 * thing altered.
 */
#include "corvalen/shown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvalen {
namespace {

// One scene, one part and two options with the first selected. The version 3 text in the last test
// spells out the same values apart from the selection, so a change here must be made there too.
Timeline two_options() {
  Timeline t;
  t.id = "timeline-00000001";
  Scene scene{.id = "scene-1", .duration = 4.0};
  Part part{.id = "part-1", .name = "Video"};
  part.options = {MediaOption{.id = "option-1", .path = "a.mp4"},
                  MediaOption{.id = "option-2", .path = "b.mp4"}};
  part.selected_option_id = "option-1";
  scene.parts.push_back(part);
  t.scenes.push_back(scene);
  return t;
}

Shown item_of(const Timeline& t) {
  return Shown{"media/Video", t.to_json(), t};
}

TEST(ShownTexts, PairsInOrderWithoutTimelines) {
  const Timeline t = two_options();
  const std::vector<Shown> items = {{"corvalen/Video.md", "# Video\n", std::nullopt}, item_of(t)};
  const auto pairs = shown::texts(items);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"corvalen/Video.md", "# Video\n"}));
  EXPECT_EQ(pairs[1].first, "media/Video");
  EXPECT_EQ(pairs[1].second, t.to_json());
}

TEST(ShownChanged, TheUpdatedRule) {
  const Timeline seen = two_options();
  const std::string seen_text = seen.to_json();

  Timeline reselected = seen;
  reselected.scenes.edit(0).parts.edit(0).selected_option_id = "option-2";
  Timeline longer = seen;
  longer.scenes.edit(0).duration = 6.0;
  Timeline noted = seen;
  noted.kept.set("agentNote", json::Value("x"));
  Timeline option_added = seen;
  option_added.scenes.edit(0).parts.edit(0).options.push_back(
      MediaOption{.id = "option-3", .path = "c"});

  const Shown page{"corvalen/Video.md", "# Video\n", std::nullopt};
  const std::string page_seen = "# Video\n";
  const std::string page_other = "# Video 2\n";
  const std::string not_a_timeline = "{\"type\": \"recording\"}";

  struct Case {
    const char* name;
    Shown item;
    const std::string* baseline;
    bool changed;
  };
  // A different selection alone does not count as a change, though it alters the timeline. The
  // last row's baseline is valid JSON of another type, and the item then counts as changed.
  const Case cases[] = {
      {"never seen page", page, nullptr, true},
      {"same page text", page, &page_seen, false},
      {"other page text", page, &page_other, true},
      {"never seen timeline", item_of(seen), nullptr, true},
      {"same timeline", item_of(seen), &seen_text, false},
      {"only the selection changed", item_of(reselected), &seen_text, false},
      {"a duration changed", item_of(longer), &seen_text, true},
      {"a kept key changed", item_of(noted), &seen_text, true},
      {"an option added", item_of(option_added), &seen_text, true},
      {"the baseline is no timeline", item_of(seen), &not_a_timeline, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown::changed(c.item, c.baseline), c.changed) << c.name;
  }
}

TEST(ShownChanged, OlderFileFormatOfTheSameTimelineIsUnchanged) {
  // The seen text of a file read before it was upgraded still parses to the same timeline.
  const std::string version3 = R"({"type": "timeline", "version": 3, "id": "timeline-00000001",
    "scenes": [{"id": "scene-1", "duration": 4, "parts": [{"id": "part-1", "label": "Video",
    "options": [{"id": "option-1", "path": "a.mp4"}, {"id": "option-2", "path": "b.mp4"}],
    "selectedOptionId": "option-2"}]}]})";
  // Asserted first because a baseline that is no timeline counts as changed, so a mistake in the
  // literal would otherwise fail below without its parse error.
  auto parsed = Timeline::parse(version3);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // The older text selects option-2 and two_options() selects option-1, so this also relies on the
  // selection being ignored.
  EXPECT_FALSE(shown::changed(item_of(two_options()), &version3));
}

}  // namespace
}  // namespace corvalen
