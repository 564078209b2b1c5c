/*
 * Lays scenes end to end from time zero and turns them into a flat list of clips. A scene gives at
 * most one visual clip, plus one for each non-continuing part whose selected option is audio. A
 * continuing part adds no clip: it lengthens the sound of the same name from the scene just
 * before. `start_of` and `play` both measure scenes with `playing_duration`, so their start times
 * agree.
 */
#include "corvalen/play.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "corvalen/paths.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

namespace {

// A sound that a continuing part of the next scene may carry on: the part's name, trimmed, and
// the clip it plays.
struct OpenSound {
  std::string name;
  // An index rather than a pointer, because the list of clips may reallocate as it grows.
  std::size_t clip = 0;
};

const MediaOption* sound_option(const Part& part) {
  if (part.continues) {
    return nullptr;
  }
  const MediaOption* option = selected_option(part);
  if (option == nullptr || MediaKind::of(option->path) != MediaKind::Audio) {
    return nullptr;
  }
  return option;
}

}  // namespace

// NaN, infinite and negative lengths count as zero, so one bad scene cannot spoil the start times
// after it.
double playing_duration(const Scene& scene) {
  if (!std::isfinite(scene.duration) || scene.duration < 0.0) {
    return 0.0;
  }
  return scene.duration;
}

const MediaOption* selected_option(const Part& part) {
  if (!part.selected_option_id) {
    return nullptr;
  }
  for (const MediaOption& option : part.options) {
    if (option.id == *part.selected_option_id) {
      return &option;
    }
  }
  return nullptr;
}

const Part* visual_part(const Scene& scene) {
  for (const Part& part : scene.parts) {
    if (part.continues) {
      continue;
    }
    const MediaOption* option = selected_option(part);
    if (option == nullptr) {
      continue;
    }
    const MediaKind kind = MediaKind::of(option->path);
    if (kind == MediaKind::Image || kind == MediaKind::Video) {
      return &part;
    }
  }
  return nullptr;
}

std::optional<double> Timeline::start_of(const SharedList<Scene>& scenes,
                                         std::string_view scene_id) {
  double start = 0.0;
  for (const Scene& scene : scenes) {
    if (scene.id == scene_id) {
      return start;
    }
    start += playing_duration(scene);
  }
  return std::nullopt;
}

std::vector<Clip> Timeline::play(const SharedList<Scene>& scenes) {
  std::vector<Clip> clips;
  std::vector<OpenSound> previous;
  double start = 0.0;
  for (const Scene& scene : scenes) {
    const double duration = playing_duration(scene);
    if (const Part* part = visual_part(scene)) {
      clips.push_back(
          {selected_option(*part)->path, start, duration, part->trim_start.value_or(0.0), true});
    }
    std::vector<OpenSound> current;
    for (const Part& part : scene.parts) {
      if (part.continues) {
        const std::string name = text::trim_white_space(part.name);
        for (auto it = previous.begin(); it != previous.end(); ++it) {
          if (text::ascii_iequals(it->name, name)) {
            // With scenes of 4 and 3, a song opened in the first grows from 4 to 7.
            clips[it->clip].duration += duration;
            current.push_back(std::move(*it));
            // Taken out so that a second part of the same name in this scene cannot stretch the
            // clip twice.
            previous.erase(it);
            break;
          }
        }
      } else if (const MediaOption* option = sound_option(part)) {
        current.push_back({text::trim_white_space(part.name), clips.size()});
        clips.push_back({option->path, start, duration, part.trim_start.value_or(0.0), false});
      }
    }
    // A sound that no part carried on is dropped here, so a gap of one scene ends it.
    previous = std::move(current);
    start += duration;
  }
  return clips;
}

}  // namespace corvalen
