#pragma once

// The per-user configuration folder: where it is, the settings file in it, and the private atomic
// write that every small file there goes through.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/io_error.hpp"
#include "corvalen/json.hpp"

namespace corvalen::config {

// The application's identifier, the last part of the folder's path.
inline constexpr std::string_view app_id = "com.corvalen.studio";
// The variable that names the folder outright.
inline constexpr std::string_view dir_variable = "CORVALEN_CONFIG_DIR";

// A variable's value in some environment; none when it is unset or empty.
using Variables = std::function<std::optional<std::string>(std::string_view name)>;

// Found afresh on every call: CORVALEN_CONFIG_DIR when set and not empty (used as given), else
// $XDG_CONFIG_HOME (absolute) or ~/.config, then "com.corvalen.studio". Without a home folder
// it falls into the shared temporary folder: callers that read or write there go through
// `checked_dir`, which refuses such a folder unless it is this user's own.
std::filesystem::path config_dir();

// The folder `config_dir` finds in the environment `variables`, with `home` as the home folder
// when HOME is not among them (another process's environment, such as the one an agent app gives
// the stdio bridge); none without a home folder.
std::optional<std::filesystem::path> config_dir_in(
    const Variables& variables, const std::optional<std::filesystem::path>& home);

// The user's home folder: HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_folder();
// Where programs keep their per-user settings: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> user_config_folder();

// `config_dir`, created with mode 0700 when missing. When it lies in the shared temporary folder
// it is also claimed with `claim_private_dir`; the error is the message to show.
std::expected<std::filesystem::path, std::string> checked_dir();

// Makes `dir` (whose parent exists) a folder private to this user in a place others can write
// to: created with mode 0700 when missing; an existing one must be a real folder, not a link,
// owned by this user and writable by neither group nor others. The error is the message to show.
std::expected<void, std::string> claim_private_dir(const std::filesystem::path& dir);

// Creates `dir` and its missing parents, each new folder with mode 0700 (the umask may only
// narrow it). An existing folder, or a link to one, is fine.
IoResult<void> create_private_dirs(const std::filesystem::path& dir);

// The members of settings.json; none when there is no file. The error's text is what callers show.
IoResult<std::optional<json::Object>> settings_fields(const std::filesystem::path& dir);

// Writes `bytes` to `target` through a fresh owner-only temporary file beside it, synced and
// renamed over the target; on failure the target is unchanged and no temporary file remains.
// Missing folders above the target are created with `create_private_dirs`.
IoResult<void> write_private_atomically(const std::filesystem::path& target,
                                        std::string_view bytes);

// Deletes mcp.json in the folder; every failure is ignored.
void clear_endpoint(const std::filesystem::path& dir);

}  // namespace corvalen::config
