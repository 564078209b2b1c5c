#pragma once

// The per-user configuration folder: where it is, the settings file in it, and the private atomic
// write that every small file there goes through.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/io_error.hpp"
#include "corvalen/json.hpp"

namespace corvalen::config {

// Found afresh on every call: CORVALEN_CONFIG_DIR when set and not empty, else
// $XDG_CONFIG_HOME (absolute) or ~/.config, then "com.corvalen.studio".
std::filesystem::path config_dir();

// The members of settings.json; none when there is no file. The error's text is what callers show.
IoResult<std::optional<json::Object>> settings_fields(const std::filesystem::path& dir);

// Writes `bytes` to `target` through a fresh owner-only temporary file beside it, synced and
// renamed over the target; on failure the target is unchanged and no temporary file remains.
IoResult<void> write_private_atomically(const std::filesystem::path& target,
                                        std::string_view bytes);

// Deletes mcp.json in the folder; every failure is ignored.
void clear_endpoint(const std::filesystem::path& dir);

}  // namespace corvalen::config
