#pragma once

// The script that the window injects at the start of its own pages: the page's whole interface
// to the native side, window.__CORVALEN__.

#include <string>
#include <string_view>

namespace corvalen::shell {

// Name of the script message handler that carries commands.
inline constexpr const char* message_handler = "corvalen";

// Called by the shell with an event's name and its payload as JSON text.
inline constexpr const char* event_function =
    "window.__CORVALEN_EVENT__ && window.__CORVALEN_EVENT__(name, payload);";

// The script, with `media_base` (the media server's base, or empty) written into it as data.
std::string bridge_script(std::string_view media_base);

}  // namespace corvalen::shell
