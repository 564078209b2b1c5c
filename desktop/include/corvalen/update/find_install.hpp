#pragma once

// The heart of an update check: ask the chosen channel what is on offer, judge it against the
// running build, complete the report, and either answer or install: get and verify the
// installer, copy this program beside it as the updater, back the configuration folder up,
// write the update record, start the updater and end the application two seconds later so the
// installer can replace it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/process.hpp"
#include "corvalen/update/build.hpp"
#include "corvalen/update/ci.hpp"
#include "corvalen/update/release.hpp"
#include "corvalen/update_request.hpp"

namespace corvalen {

namespace update {

// This program's own file.
std::expected<std::filesystem::path, std::string> own_program();
// Starts `command` and lets it run on by itself.
std::expected<void, std::string> start_detached(const process::Command& command);

// What the flow takes from the application, made once per call.
struct Context {
  // The release channel's base address; none closes the channel.
  std::optional<std::string> release_base{};
  // The configuration folder.
  std::filesystem::path settings_dir{};
  // Ends the application with exit code 0 through the window shell's normal exit.
  std::function<void()> exit{};
  // How an install finds this program, starts the updater and waits before the exit; tests
  // put stand-ins here, since the updater must not really start nor the test binary be copied.
  std::function<std::expected<std::filesystem::path, std::string>()> program = own_program;
  std::function<std::expected<void, std::string>(const process::Command&)> start_updater =
      start_detached;
  std::chrono::milliseconds exit_delay{2000};
};

// The release base an installer is still to be downloaded from.
struct ReleaseBase {
  std::string address;
  friend bool operator==(const ReleaseBase&, const ReleaseBase&) = default;
};

// What a channel offers.
struct Found {
  Candidate candidate;
  Manifest manifest;
  // The CI channel's installer, already downloaded and verified, or the release base.
  std::variant<std::filesystem::path, ReleaseBase> installer;
  std::optional<ci::Run> in_progress{};
  std::optional<json::Object> newer_on_branch{};
};

// Asks the channel: the release channel reads the manifest under the context's release base;
// the CI channel finds the GitHub client and downloads into `folder`.
std::expected<Found, std::string> find(const UpdateRequest& request, UpdateSource channel,
                                       const Context& context, const std::filesystem::path& folder);

enum class Verdict { running, older, newer };
// "running", "older", "newer".
std::string_view name(Verdict verdict);
// Running when both have the same commit; older when both have a build time and the
// candidate's sorts before the running one's; newer otherwise.
Verdict judge(const Build& running, const Candidate& candidate);

// The candidate named in lower case for use inside a sentence: "the release of 1a2b3c4, built
// 2026-03-01T10:00:00Z", "the feature build of 1a2b3c4".
std::string describe(const Candidate& candidate);
// The text with its first character upper-cased (full Unicode mapping).
std::string capitalised(std::string_view text);

// Runs the check in `folder` (a fresh folder of this call) and completes `report` in place.
// True when an install started: `folder` must then stay for the updater, and the application
// ends after the context's exit delay. A failure is the message to answer.
std::expected<bool, std::string> find_and_install(const UpdateRequest& request,
                                                  UpdateSource channel, const Build& running,
                                                  const Context& context, json::Object& report,
                                                  const std::filesystem::path& folder);

// Downloads the installer described by `manifest` from `url` to `path`, never more than its
// size and one byte, and verifies it.
std::expected<void, std::string> download(const std::string& url, const Manifest& manifest,
                                          const std::filesystem::path& path);

// The updater's command line: the copy "corvalen-update.exe" in `folder` with "apply-update",
// this process's id, the installer, this program (to start again) and the update record.
process::Command updater_command(const std::filesystem::path& folder, pid_t process,
                                 const std::filesystem::path& installer,
                                 const std::filesystem::path& program,
                                 const std::filesystem::path& record);

}  // namespace update

namespace backup {

// The most backups of the configuration folder kept beside it.
inline constexpr std::size_t kept = 5;

// Copies the configuration folder `dir` to a new folder beside it, named after it with
// ".backup-update-", the date and time of `now` (seconds since 1970) as YYYYMMDD-HHMMSS and,
// when taken, "-2", "-3"…; an empty one when `dir` does not exist. The backup folder is private
// (0700) and its files owner-only, since the folder holds the bearer token. Then removes the
// oldest backups by name beyond five. Answers the new backup's path.
std::expected<std::filesystem::path, std::string> back_up(const std::filesystem::path& dir,
                                                          std::uint64_t now);

}  // namespace backup

}  // namespace corvalen
