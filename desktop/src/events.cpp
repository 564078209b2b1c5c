/*
 * Turns a window event into its name by using the enum value as an index, so both must keep the
 * same order.
 */
#include "corvalen/events.hpp"

#include <cstddef>

namespace corvalen::window_event {

namespace {

constexpr std::array<std::string_view, 7> names = {
    "project-opened",  "projects-changed", "fs-changed", "show-path",
    "export-progress", "mcp-status",       "settings"};

}  // namespace

std::string_view name(WindowEvent event) {
  return names[static_cast<std::size_t>(event)];
}

}  // namespace corvalen::window_event
