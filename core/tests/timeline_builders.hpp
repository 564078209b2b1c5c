#pragma once

// Short builders of timeline scenes and parts, for tests that lay out scenes case by case.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/timeline.hpp"

namespace corvalen::testing {

// A part whose selected option is `path`, started `trim` seconds into it when given.
inline Part part(std::string name, std::string path, std::optional<double> trim = std::nullopt) {
  Part p;
  p.id = "part-" + name;
  p.name = std::move(name);
  p.options = {MediaOption{.id = "o1", .path = std::move(path)}};
  p.selected_option_id = "o1";
  p.trim_start = trim;
  return p;
}

// A part that carries on what the part of the same name in the scene before showed.
inline Part continuing(std::string name) {
  Part p;
  p.name = std::move(name);
  p.continues = true;
  return p;
}

inline Scene scene(double duration, std::vector<Part> parts = {}, std::string id = "") {
  Scene s;
  s.id = std::move(id);
  s.duration = duration;
  s.parts = std::move(parts);
  return s;
}

}  // namespace corvalen::testing
