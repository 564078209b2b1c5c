#pragma once

// The script that the window injects at the start of its own pages: the page's whole interface
// to the native side, window.__CORVALEN__.

#include <string_view>

namespace corvalen::shell {

// Name of the script message handler that carries commands.
inline constexpr const char* message_handler = "corvalen";

// Called by the shell with an event's name and its payload as JSON text.
inline constexpr const char* event_function =
    "window.__CORVALEN_EVENT__ && window.__CORVALEN_EVENT__(name, payload);";

extern const std::string_view bridge_script;

}  // namespace corvalen::shell
