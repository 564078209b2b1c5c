#pragma once

// Which file to run for an outside program (ffmpeg, the GitHub client): the path an environment
// variable names outright, or else the first regular file of that name in the folders of `PATH`
// and then in a fixed list of folders where package managers put programs.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvalen::programs {

// Searched after the folders of `PATH`, in this order.
inline constexpr std::array<std::string_view, 4> fixed_folders = {
    "/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin"};

// The value of an environment variable, or nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
std::optional<std::string> process_environment(const std::string& name);

// The program to run: the value of `override_variable` taken as it stands when it is set and not
// empty (it is neither tested nor searched for), else the first `program` in the search folders
// that is a regular file, links followed; permission bits are not looked at. Nothing when no
// folder holds one. Never fails otherwise and changes nothing.
std::optional<std::filesystem::path> find(std::string_view override_variable,
                                          std::string_view program);

// The same with the environment and the folders after `PATH` given.
std::optional<std::filesystem::path> find(const Environment& environment,
                                          std::span<const std::string_view> after_path,
                                          std::string_view override_variable,
                                          std::string_view program);

}  // namespace corvalen::programs
