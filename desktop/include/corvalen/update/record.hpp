#pragma once

// The update record update.json in the configuration folder: how the application that starts an
// install, the applier that runs the installer and the next start of the application tell each
// other how the install went. Only a record still installing ever changes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/io_error.hpp"
#include "corvalen/json.hpp"
#include "corvalen/update/build.hpp"

namespace corvalen {

namespace record {
enum class Status { installing, installed, failed };
// "installing", "installed" or "failed".
std::string_view name(Status status);
}  // namespace record

struct Record {
  // The build that was running when the install began, and the one being installed.
  Build from{};
  Candidate to{};
  std::string started_at{};
  // Where the configuration folder was copied before installing.
  std::string backup{};
  record::Status status = record::Status::installing;
  std::optional<std::int32_t> installer_exit{};
  std::optional<std::string> error{};
  std::optional<std::string> finished_at{};

  // A record whose install begins now: status installing, nothing else set; the backup path as
  // text with invalid UTF-8 replaced.
  static Record installing(Build from, Candidate to, const std::filesystem::path& backup);
  // Failed now with `message`, replacing an earlier error and finishing time.
  void fail(std::string message);

  // None when the file is missing, unreadable, not UTF-8 or not a valid record.
  static std::optional<Record> read(const std::filesystem::path& path);
  // The record in `text`, or the JSON reader's message: one object with every required key once
  // and each value of its type; unknown keys are ignored.
  static json::Read<Record> parse(std::string_view text);

  // Pretty JSON in the file's key order, optional keys only when set, no final newline.
  [[nodiscard]] std::string to_text() const;
  // The value form of the update report: the same keys, `from` and `to` as their values.
  [[nodiscard]] json::Value to_json() const;
  // Writes `to_text` to `path` with its extension replaced by "json.partial", then renames that
  // over `path`. On failure a partial file may stay behind; `path` is then unchanged.
  IoResult<void> write(const std::filesystem::path& path) const;

  friend bool operator==(const Record&, const Record&) = default;
};

namespace update {

// The record's file name in the configuration folder.
inline constexpr std::string_view record_file = "update.json";

// The 20-character UTC timestamp of `seconds` since 1970, or empty past year 9999.
std::string timestamp(std::uint64_t seconds);
// The timestamp of the system clock now.
std::string timestamp_now();

// Settles a record that an install left as installing, once at start-up: installed when the
// running build is the one that was installed and the installer exited with 0, else failed
// with the reason. Records already settled, missing or unreadable are left alone; a failure to
// write is passed over.
void settle(const std::filesystem::path& config_dir, const Build& running);

}  // namespace update

}  // namespace corvalen
