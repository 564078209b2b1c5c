#pragma once

// The CI channel: runs of the app's release workflow on GitHub, reached only through the GitHub
// command-line client, which must be installed and signed in; the program holds no GitHub
// credentials of its own. A build is found by its run id or as the newest good run of a branch,
// and its artifact carries the installer with the windows.json that describes it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/update/build.hpp"
#include "corvalen/update/release.hpp"

namespace corvalen {

// The GitHub command-line client, found or not.
class Gh {
 public:
  // The variable that names the client outright.
  static constexpr std::string_view override_variable = "CORVALEN_GH";

  explicit Gh(std::optional<std::filesystem::path> program) : program_(std::move(program)) {}
  // The client that `programs::find` gives for CORVALEN_GH and "gh".
  static Gh find();

  [[nodiscard]] const std::optional<std::filesystem::path>& program() const { return program_; }

  // Runs the client with `arguments` (no shell; standard input /dev/null; both outputs read)
  // and answers its standard output as UTF-8 (invalid sequences replaced), or why it failed.
  [[nodiscard]] std::expected<std::string, std::string> run(
      const std::vector<std::string>& arguments) const;

 private:
  std::optional<std::filesystem::path> program_;
};

namespace ci {

inline constexpr std::string_view repository = "Harlowe/Tinmarsh";
inline constexpr std::string_view workflow_file = "corvalen-app-release.yaml";
inline constexpr std::string_view artifact_name = "corvalen-app-release-windows";
inline constexpr std::string_view run_fields =
    "databaseId,headSha,headBranch,status,conclusion,createdAt,url,workflowDatabaseId";
inline constexpr std::size_t runs_per_branch = 20;
inline constexpr std::string_view default_branch = "master";
// GitHub keeps a run's artifacts this long.
inline constexpr std::int64_t age_limit_days = 7;
// At most this many app files are named in a branch comparison; all are counted.
inline constexpr std::size_t app_files_named = 20;

// One workflow run as the client reports it.
struct Run {
  std::uint64_t database_id = 0;
  std::string head_sha{};
  std::string head_branch{};
  std::string status{};
  std::string conclusion{};
  std::string created_at{};
  std::string url{};
  std::optional<std::uint64_t> workflow_database_id{};

  // Every key but "workflowDatabaseId" required; unknown keys ignored.
  static json::Read<Run> read(const json::Value& value);

  [[nodiscard]] bool completed() const { return status == "completed"; }
  [[nodiscard]] bool succeeded() const { return completed() && conclusion == "success"; }

  friend bool operator==(const Run&, const Run&) = default;
};

// The branch name trimmed, when it is one: not empty, not beginning with "-", without "..",
// and made only of ASCII letters, digits, "-", ".", "/" and "_".
std::expected<std::string, std::string> checked_branch(std::string_view text);

// The client's command lines.
std::vector<std::string> start_build_arguments(std::string_view branch);
std::vector<std::string> view_run_arguments(std::uint64_t run);
std::vector<std::string> workflow_id_arguments();
std::vector<std::string> list_runs_arguments(std::string_view branch);
std::vector<std::string> download_arguments(std::uint64_t run, const std::filesystem::path& folder);
std::vector<std::string> compare_arguments(std::string_view commit, std::string_view branch);

// The web page of the app's release workflow.
std::string workflow_page();

// The installer's description in a downloaded artifact, accepted by `Manifest::checked`.
std::expected<update::Manifest, std::string> read_manifest(const std::filesystem::path& path);

// Whether a changed file of the repository belongs to the app.
bool is_app_file(std::string_view path);
// The branch comparison made of the client's answer to the compare command line: `commits`,
// `appFiles` (the first 20 app files) and `appFileCount`; none when the answer has no list
// of files.
std::optional<json::Object> comparison(std::string_view answer);
// How the branch moved on since the build of `commit`; none when the client cannot tell or the
// commit is not a full commit id (it goes into an API path).
std::optional<json::Object> compare(const Gh& gh, std::string_view commit, std::string_view branch);

// Why `run` is too old to download at `now` (seconds since 1970): its artifacts are gone after
// 7 days. None when it is younger or its creation time does not read.
std::optional<std::string> too_old(const Run& run, std::uint64_t now);

// A CI build on offer, downloaded into the call's folder and verified.
struct Offer {
  Candidate candidate;
  update::Manifest manifest;
  std::filesystem::path installer;
  // A newer run of the branch that has not finished (by branch only).
  std::optional<Run> in_progress{};
  // How far the branch moved on since the build (by branch only).
  std::optional<json::Object> newer_on_branch{};
};

// The build of run `run_id` when given, else the newest good build of `branch` ("master" when
// none), downloaded into `folder` and verified.
std::expected<Offer, std::string> find(const Gh& gh, std::optional<std::uint64_t> run_id,
                                       const std::optional<std::string>& branch,
                                       const std::filesystem::path& folder);

}  // namespace ci

}  // namespace corvalen
