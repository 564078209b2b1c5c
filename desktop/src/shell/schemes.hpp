#pragma once

// The window's two schemes: corvalen://localhost/ answers from the front-end table, asset://
// from the open project's folder.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "corvalen/front_end.hpp"

namespace corvalen::shell {

struct SchemeSources {
  std::span<const front_end::File> front_end;
  // The folder the asset scheme serves from; empty while no project is open.
  std::function<std::filesystem::path()> asset_root;
  // Where the page's media elements read project files, for the page's policy; may be empty.
  std::string media_origin;
};

inline constexpr const char* front_end_scheme = "corvalen";
inline constexpr const char* asset_scheme = "asset";
inline constexpr const char* front_end_origin = "corvalen://localhost";

// Registers both schemes on `context`; `sources` must outlive it.
void register_schemes(WebKitWebContext* context, const SchemeSources& sources);

}  // namespace corvalen::shell
