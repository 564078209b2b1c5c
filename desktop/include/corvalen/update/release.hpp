#pragma once

// The release channel: the newest published release, described by latest.json under the release
// base address. Also what both channels share: the description of one Windows installer, its
// acceptance rules, the check of a downloaded installer against it, and the update flow's HTTP
// client.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/http.hpp"
#include "corvalen/json.hpp"
#include "corvalen/update/build.hpp"

namespace corvalen::update {

// The one installer a build may carry.
inline constexpr std::string_view installer_name = "Corvalen-windows-x64-setup.exe";
inline constexpr std::uint64_t max_installer_size = 1073741824;  // 1 GiB
inline constexpr std::uint64_t max_release_manifest_size = 1048576;
// Each request of the update flow, from connecting until the whole answer is read.
inline constexpr std::chrono::seconds time_limit{600};
inline constexpr std::string_view user_agent = "Corvalen/0.1.0";

// One Windows installer as its build describes it.
struct Manifest {
  std::optional<std::string> version{};
  std::string asset{};
  std::string sha256{};  // hexadecimal, either letter case
  std::uint64_t size = 0;
  std::optional<std::string> commit{};
  std::optional<std::string> built_at{};

  // "asset", "sha256" and "size" required; "version", "commit" and "builtAt" may be missing or
  // null; unknown keys ignored. Fails with the JSON reader's message.
  static json::Read<Manifest> read(const json::Value& value);
  // The same manifest when it names the one installer, with a size from 1 byte to 1 GiB and a
  // SHA-256 of 64 hexadecimal digits; otherwise the first rule it breaks.
  [[nodiscard]] std::expected<Manifest, std::string> checked() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Whether the file at `installer` is the one `manifest` describes: its length first, so a file
// of the wrong size is never read, then its SHA-256, read 8 KiB at a time.
std::expected<void, std::string> verify(const std::filesystem::path& installer,
                                        const Manifest& manifest);

// The update flow's HTTP client, made for one request: https and http only, the system's CA
// store with peer and host checks, proxies from the environment, the user agent, and one time
// limit for the whole exchange. Error statuses are answers, for the caller to judge.
class Agent {
 public:
  explicit Agent(std::chrono::seconds limit) : limit_(limit) {}

  // The answer with its whole body, at most `body_limit` bytes.
  std::expected<http::Response, http::HttpError> get(const std::string& url,
                                                     std::uint64_t body_limit);
  // The answer with its body handed to `receive` as it arrives (see `http::Request::on_body`),
  // at most `body_limit` bytes; the response's own body stays empty.
  std::expected<http::Response, http::HttpError> stream(
      const std::string& url, std::uint64_t body_limit,
      std::function<bool(long status, std::string_view piece)> receive);

 private:
  [[nodiscard]] http::Request request(const std::string& url, std::uint64_t body_limit) const;

  std::chrono::seconds limit_;
  http::Client client_;
};

// The update flow's client with the time limit `limit` (the flow gives `time_limit`).
inline Agent agent_with(std::chrono::seconds limit) {
  return Agent(limit);
}

// What the release channel offers: the newest release and its installer, still to be fetched
// from the release base.
struct Release {
  Candidate candidate;
  Manifest manifest;
  std::string base;
};

namespace release {

// The address of the release manifest under `base`.
std::string manifest_url(std::string_view base);
// The address of an installer named `asset` under `base`.
std::string installer_url(std::string_view base, std::string_view asset);

// The newest release under `base` (none: the channel is closed), from its manifest; nothing is
// downloaded but the manifest.
std::expected<Release, std::string> find(const std::optional<std::string>& base);

// The release that the manifest text `text` read from `base` describes, or why it is refused.
std::expected<Release, std::string> read(std::string_view base, std::string_view text);

}  // namespace release

}  // namespace corvalen::update
