#pragma once

// What a timeline plays and when: scenes follow each other, each shows the first chosen picture
// or video among its parts, every chosen sound plays from the scene's start, and a continuing
// part carries on the previous scene's sound of the same name. Pure functions of a scene list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/timeline.hpp"

namespace corvalen {

// One thing that plays.
struct Clip {
  std::string path;         // the selected option's path as the timeline holds it
  double start = 0.0;       // seconds: the start of the scene where the clip begins
  double duration = 0.0;    // seconds, including every later scene that continues it
  double trim_start = 0.0;  // seconds into the media
  bool visual = false;      // the scene's picture or video; false for a sound

  friend bool operator==(const Clip&, const Clip&) = default;
};

// The time a scene takes: its duration when finite, negatives counted as 0; otherwise 0.
double playing_duration(const Scene& scene);

// The option whose id is the part's selected option id, if any. Points into `part`.
const MediaOption* selected_option(const Part& part);

// The first part that is not continuing and whose selected option is an image or a video, if any.
// Points into `scene`.
const Part* visual_part(const Scene& scene);

// The start in seconds of the first scene with this id (compared exactly), if any.
std::optional<double> start_of(const std::vector<Scene>& scenes, std::string_view scene_id);

// Every picture, video and sound of the timeline, scene by scene: in each scene the picture first,
// then the new sounds in part order.
std::vector<Clip> play(const std::vector<Scene>& scenes);

}  // namespace corvalen
