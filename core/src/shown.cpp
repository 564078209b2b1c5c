/*
 * Decides whether an item differs from its baseline, leaving out which option is selected in a
 * timeline's parts. changed compares the texts first and parses only when they differ;
 * content_json writes a timeline with the same selections cleared.
 */
#include "corvalen/shown.hpp"

namespace corvalen::shown {

namespace {

void clear_selections(Timeline& timeline) {
  for (std::size_t s = 0; s < timeline.scenes.size(); ++s) {
    for (std::size_t p = 0; p < timeline.scenes[s].parts.size(); ++p) {
      if (timeline.scenes[s].parts[p].selected_option_id) {
        timeline.scenes.edit(s).parts.edit(p).selected_option_id.reset();
      }
    }
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> texts(const std::vector<Shown>& items) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(items.size());
  for (const Shown& item : items) {
    pairs.emplace_back(item.path, item.text);
  }
  return pairs;
}

bool changed(const Shown& item, const std::string* baseline) {
  if (baseline == nullptr) {
    return true;
  }
  if (*baseline == item.text) {
    return false;
  }
  if (!item.timeline) {
    return true;
  }
  // Choosing between options is the user's own doing, not news to be marked.
  auto before = Timeline::parse(*baseline);
  // A baseline that can't be read as a timeline counts as changed.
  if (!before) {
    return true;
  }
  // Copied because `item` is const and its selections must stay.
  Timeline now = *item.timeline;
  clear_selections(*before);
  clear_selections(now);
  return !(*before == now);
}

std::string content_json(const Timeline& timeline) {
  Timeline copy = timeline;
  clear_selections(copy);
  return copy.to_json();
}

}  // namespace corvalen::shown
