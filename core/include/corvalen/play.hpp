#pragma once

// The rules that Timeline::start_of and Timeline::play are made of, shared with the export's
// picture track: how long a scene plays, which option a part has chosen, and which part gives a
// scene its picture. Pure functions of a scene.

#include "corvalen/timeline.hpp"

namespace corvalen {

// The time a scene takes: its duration when finite, negatives counted as 0; otherwise 0.
double playing_duration(const Scene& scene);

// The option whose id is the part's selected option id, if any. Points into `part`.
const MediaOption* selected_option(const Part& part);

// The first part that is not continuing and whose selected option is an image or a video, if any.
// Points into `scene`.
const Part* visual_part(const Scene& scene);

}  // namespace corvalen
