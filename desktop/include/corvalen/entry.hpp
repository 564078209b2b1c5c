#pragma once

// The program's entry: which of its three roles the process plays, and the frame of the desktop
// application (its set-up step and its exit handler).

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/front_end.hpp"

namespace corvalen::entry {

enum class Role { bridge, apply_update, application };

// The role the command line asks for: exactly "mcp" or "apply-update" as the first argument, the
// application for anything else.
Role role(int argc, const char* const* argv);

// Runs the process; answers its exit status. The application's window shows `front_end`.
int main(int argc, char** argv, std::span<const front_end::File> front_end);

// The release channel's base address from the product's web-site address (a build setting): a
// plain https address without user, query or fragment, its scheme and host in lower case and
// without a trailing "/"; none for anything else, the empty setting among them.
std::optional<std::string> release_base(std::string_view setting);

// Deletes the folders of `temp` that update checks left behind: named "corvalen-update-...",
// owned by this user, a folder themselves (a link is never followed) and last changed at least an
// hour before `now`. Every failure is passed over.
void sweep_update_folders(const std::filesystem::path& temp,
                          std::chrono::system_clock::time_point now);

}  // namespace corvalen::entry
