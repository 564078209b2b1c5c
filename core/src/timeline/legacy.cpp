// Readers of the two earlier timeline formats: version 3 (parts with a kind and a label instead
// of a name) and version 2 (timed sections on tracks, cut into scenes here).

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "corvalen/timeline.hpp"
#include "timeline/internal.hpp"

namespace corvalen {

namespace {

using json::into;
using json::Read;
using json::read_list;
using json::Value;

// One timed section of a version-2 file.
struct LaneSection {
  std::string id;
  std::string track_id;
  double start_time = 0.0;
  double duration = 0.0;
  std::optional<std::string> label;
  std::optional<std::string> notes;
  std::vector<MediaOption> options;
  std::optional<std::string> selected_option_id;
  std::optional<double> trim_start;
};

// How many leading entries of the table in `read_section` are required. The positional form relies
// on those standing first, so a new required field must go among them and raise this number.
constexpr std::size_t section_required_fields = 4;

// Reads a section written either as an object or as an array. Both forms go through one table
// whose entries fill the fields of `s`, so its order is part of the positional format and must not
// change.
Read<LaneSection> read_section(const Value& v) {
  LaneSection s;
  const std::array fields = {
      into("id", true, s.id, json::read_string),
      into("trackId", true, s.track_id, json::read_string),
      into("startTime", true, s.start_time, json::read_f64),
      into("duration", true, s.duration, json::read_f64),
      into("label", false, s.label, json::read_optional_string),
      into("notes", false, s.notes, json::read_optional_string),
      into("options", false, s.options, timeline_detail::read_media_options),
      into("selectedOptionId", false, s.selected_option_id, json::read_optional_string),
      into("trimStart", false, s.trim_start, json::read_optional_f64),
  };
  if (const json::Object* object = v.if_object()) {
    if (auto r = json::read_record(*object, fields); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return s;
  }
  // The positional form: the fields in table order, trailing optional ones left off.
  if (const json::Array* array = v.if_array()) {
    const std::size_t given = std::min(array->size(), fields.size());
    // Values are read before the length is judged, so a bad value in a short array is reported as
    // that bad value and not as a wrong length.
    for (std::size_t i = 0; i < given; ++i) {
      if (auto r = fields[i].read((*array)[i]); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    if (array->size() < section_required_fields) {
      return std::unexpected(json::invalid_length(
          array->size(),
          fmt::format("struct LaneSection with at least {} elements", section_required_fields)));
    }
    if (array->size() > fields.size()) {
      return std::unexpected(json::invalid_length(
          array->size(),
          fmt::format("struct LaneSection with at most {} elements", fields.size())));
    }
    return s;
  }
  return std::unexpected(json::invalid_type(v, "struct LaneSection"));
}

// Sections with an infinite or NaN time take no part in cutting. A NaN would also break the
// ordering that the sort in `lane` needs.
bool is_timed(const LaneSection& s) {
  return std::isfinite(s.start_time) && std::isfinite(s.duration);
}

// The timed sections of one track by start time (negative zero before zero), ties in file order.
std::vector<const LaneSection*> lane(const std::vector<LaneSection>& sections,
                                     std::string_view track) {
  // The pointers lead into `sections`, which must stay alive and unchanged while a lane is in use.
  std::vector<const LaneSection*> out;
  for (const LaneSection& s : sections) {
    if (s.track_id == track && is_timed(s)) {
      out.push_back(&s);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const LaneSection* a, const LaneSection* b) {
    if (a->start_time != b->start_time) {
      return a->start_time < b->start_time;
    }
    return std::signbit(a->start_time) && !std::signbit(b->start_time);
  });
  return out;
}

// Sections starting within [from, to), with a millionth of a second of slack for rounding in the
// old files' times.
constexpr double slack = 1e-6;

// Both bounds are shifted by the same slack, so neighbouring spans still meet without overlapping.
// With a cut at 5, a section starting at 4.9999995 belongs to the scene from 5 on and not to the
// one before. A span with equal ends holds nothing.
bool starts_within(const LaneSection& s, double from, double to) {
  return from - slack <= s.start_time && s.start_time < to - slack;
}

// Where a scene begins and the visuals section that opens it; null for a stretch before the first
// visuals.
struct Cut {
  double time = 0.0;
  const LaneSection* visuals = nullptr;
};

// Makes parts numbered "part-1", "part-2" and so on. One maker must serve a whole conversion, or
// ids would repeat between scenes.
class PartMaker {
 public:
  Part from_section(const LaneSection& s, std::string name) {
    Part part = numbered(std::move(name));
    part.options = s.options;
    part.selected_option_id = s.selected_option_id;
    part.trim_start = s.trim_start;
    return part;
  }

  // A part without media of its own, for a section that started in an earlier scene and still
  // runs.
  Part continuing(std::string name) {
    Part part = numbered(std::move(name));
    part.continues = true;
    return part;
  }

 private:
  Part numbered(std::string name) {
    ++counter_;
    Part part;
    part.id = fmt::format("part-{}", counter_);
    part.name = std::move(name);
    return part;
  }
  std::uint64_t counter_ = 0;
};

// A scene's length from its span. The span is infinite only when section times overflow; the
// largest finite length keeps the file readable after it is written.
double scene_duration(double span) {
  // Two visuals with the same start leave a span of 0 between them, which this raises to the
  // minimum.
  span = std::max(span, min_scene_duration);
  if (!std::isfinite(span)) {
    span = std::numeric_limits<double>::max();
  }
  return timeline_detail::round_to_millisecond(span);
}

constexpr std::array<std::string_view, 4> timeline_keys = {"type", "version", "id", "scenes"};

}  // namespace

// Rewrites a version-3 tree so that the version-4 reader can take it. Anything of an unexpected
// shape is left as it is for that reader to judge.
Value named_parts(Value root) {
  json::Object* object = root.if_object();
  Value* scenes = object != nullptr ? object->find("scenes") : nullptr;
  json::Array* scene_list = scenes != nullptr ? scenes->if_array() : nullptr;
  if (scene_list == nullptr) {
    return root;
  }
  for (Value& scene : *scene_list) {
    json::Object* scene_object = scene.if_object();
    Value* parts = scene_object != nullptr ? scene_object->find("parts") : nullptr;
    json::Array* part_list = parts != nullptr ? parts->if_array() : nullptr;
    if (part_list == nullptr) {
      continue;
    }
    for (Value& part : *part_list) {
      json::Object* p = part.if_object();
      if (p == nullptr) {
        continue;
      }
      const auto take = [&](std::string_view key) -> std::optional<Value> {
        Value* found = p->find(key);
        if (found == nullptr) {
          return std::nullopt;
        }
        // Moved out before the erase, after which `found` may no longer be used.
        Value taken = std::move(*found);
        p->erase(key);
        return taken;
      };
      // Both keys are taken out even when the part already has a name, or they would be read as
      // members to keep and be written to the new file.
      const std::optional<Value> kind = take("kind");
      const std::optional<Value> label = take("label");
      if (p->contains("name")) {
        continue;
      }
      // The label comes first, then the kind in title case, then "Part". A label of only spaces
      // counts as absent, so the kind is used.
      std::optional<std::string> name;
      if (label && label->if_string() != nullptr) {
        name = non_empty(*label->if_string());
      }
      if (!name && kind && kind->if_string() != nullptr) {
        name = title_case(*kind->if_string());
      }
      p->set("name", Value(name.value_or("Part")));
    }
  }
  return root;
}

// Cuts the timed sections into scenes: each timed visuals section opens one, which lasts until the
// next cut or, for the last, until the end of the latest section. The caller normalises the
// result.
std::expected<Timeline, ParseError> from_lanes(const Value& root) {
  static const json::Object no_members;
  const json::Object& object = root.if_object() != nullptr ? *root.if_object() : no_members;

  Timeline timeline;
  const Value* id = object.find("id");
  timeline.id = id != nullptr && id->if_string() != nullptr ? *id->if_string() : "timeline";

  std::vector<LaneSection> sections;
  if (const Value* entries = object.find("entries")) {
    auto read = read_list<LaneSection>(*entries, read_section);
    if (!read) {
      return std::unexpected(ParseError::Unreadable{std::move(read.error())});
    }
    sections = std::move(*read);
  }

  // Taken over every timed section, whatever its track, so voice or music that outlasts the
  // visuals lengthens the last scene.
  double end = 0.0;
  for (const LaneSection& s : sections) {
    if (is_timed(s)) {
      end = std::max(end, s.start_time + s.duration);
    }
  }

  const std::vector<const LaneSection*> visuals = lane(sections, "visuals");
  const std::vector<const LaneSection*> voice = lane(sections, "voice");
  const std::vector<const LaneSection*> music = lane(sections, "music");

  std::vector<Cut> cuts;
  for (const LaneSection* s : visuals) {
    // A start before zero is moved to 0, where the first scene begins; negative zero becomes plain
    // zero too.
    cuts.push_back({s->start_time > 0.0 ? s->start_time : 0.0, s});
  }
  // The scenes must cover the time from 0. Visuals at 2 and 5 with an end of 9 give cuts at 0, 2
  // and 5, so scenes of 2, 3 and 4 seconds.
  if (cuts.empty() || cuts.front().time > 0.0) {
    cuts.insert(cuts.begin(), Cut{});
  }

  PartMaker parts;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const double t = cuts[i].time;
    const double next = i + 1 < cuts.size() ? cuts[i + 1].time : end;
    Scene scene;
    scene.id = fmt::format("scene-{}", i + 1);
    scene.duration = scene_duration(next - t);
    if (const LaneSection* s = cuts[i].visuals) {
      scene.title = non_empty(s->label);
      scene.notes = non_empty(s->notes);
      scene.parts.push_back(parts.from_section(*s, "Visuals"));
    }
    for (const LaneSection* s : voice) {
      if (!starts_within(*s, t, next)) {
        continue;
      }
      // The script is taken from the first voice section in the scene whose notes are not blank.
      if (!scene.script) {
        scene.script = non_empty(s->notes);
      }
      scene.parts.push_back(parts.from_section(*s, "Voice"));
    }
    bool has_music = false;
    for (const LaneSection* s : music) {
      if (starts_within(*s, t, next)) {
        scene.parts.push_back(parts.from_section(*s, "Music"));
        has_music = true;
      }
    }
    if (!has_music) {
      // Music that began before this scene and still sounds in it. Music from 0 to 8 with a cut at
      // 5 gives the second scene one continuing part; the slack keeps music that ends right at the
      // cut from counting.
      const auto runs_into = [t](const LaneSection* s) {
        return s->start_time < t - slack && s->start_time + s->duration > t + slack;
      };
      if (std::any_of(music.begin(), music.end(), runs_into)) {
        scene.parts.push_back(parts.continuing("Music"));
      }
    }
    timeline.scenes.push_back(std::move(scene));
  }

  // A file without sections would otherwise yield one blank scene from the cut added at 0.
  if (timeline.scenes.size() == 1 && timeline.scenes.front().parts.empty() && sections.empty()) {
    timeline.scenes.clear();
  }

  if (const Value* extra = object.find("extra"); extra != nullptr && extra->if_object()) {
    // The record's own fields win over members of the same name: a key is never written twice.
    timeline.kept = json::without(*extra->if_object(), timeline_keys);
  }
  return timeline;
}

}  // namespace corvalen
