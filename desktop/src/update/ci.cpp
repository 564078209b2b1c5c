/*
 * Finds a Windows installer among the GitHub Actions runs of the app's release workflow, with the
 * gh command line client making the requests. ci::find is the way in: it takes a run by its number
 * or the newest good one of a branch, refuses one that is too old, downloads its artifact into the
 * caller's folder, reads the manifest there and checks the installer against it. Each of these
 * steps gives its value or a message for the user, and the first failure ends the search. The
 * comparison with the branch comes last, and its failure only leaves that detail out.
 */
#include "corvalen/update/ci.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "corvalen/files.hpp"
#include "corvalen/process.hpp"
#include "corvalen/programs.hpp"
#include "corvalen/rfc3339.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

namespace {

namespace fs = std::filesystem;
using json::into;

constexpr std::string_view client_download = "https://cli.github.com";
constexpr std::string_view github = "https://github.com";
constexpr std::int64_t seconds_per_day = 86400;

// Paths of the repository that make up the app; a folder also counts by its own name.
constexpr std::array<std::string_view, 4> app_prefixes = {
    "websites/corvalen/",
    ".github/workflows/corvalen-app-release.yaml",
    ".github/actions/corvalen-app-tools/",
    ".github/actions/corvalen-app-package/",
};

std::string not_installed() {
  return fmt::format(
      "Updating from CI needs the GitHub CLI signed in with access to {}: install it from {} and "
      "run gh auth login, or update from the release (source release).",
      ci::repository, client_download);
}

// The JSON text `text` read by `reader`; the first failure's message.
template <typename Reader>
auto parse_as(std::string_view text, Reader reader) -> decltype(reader(json::Value())) {
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return reader(*value);
}

// Only a full id of 40 hexadecimal digits passes; an abbreviated one such as "1a2b3c4" does not.
bool is_commit_id(std::string_view text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return text::hex_digit(c) >= 0; });
}

// The set is narrower than Git's own: a name with `#` or `+` is refused, though Git allows it. The
// name later becomes part of an API path in compare_arguments, where `#` or `?` would change the
// meaning.
bool is_branch_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_';
}

// The runs of the app's release workflow on `branch`, newest first, and from them the newest
// good one and a newer one still running.
struct Chosen {
  ci::Run run;
  std::optional<ci::Run> in_progress;
};

// The times are compared as text, which gives time order as long as gh writes them all in one
// format. With runs at 12:00 (still running), 11:00 (good) and 10:00 (good), the one from 11:00 is
// chosen and the one from 12:00 is reported as in progress.
std::expected<Chosen, std::string> choose(std::vector<ci::Run> runs, std::string_view branch) {
  // Equal times keep the client's order.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const ci::Run& a, const ci::Run& b) { return a.created_at > b.created_at; });
  const auto good =
      std::find_if(runs.begin(), runs.end(), [](const ci::Run& r) { return r.succeeded(); });
  // Without a good run the result is an error in either case; a run still going only changes the
  // message, so the user can wait for it rather than start another.
  if (good == runs.end()) {
    const auto running =
        std::find_if(runs.begin(), runs.end(), [](const ci::Run& r) { return !r.completed(); });
    if (running != runs.end()) {
      return std::unexpected(
          fmt::format("{} has no finished build yet; one started at {} is still running: {}",
                      branch, running->created_at, running->url));
    }
    return std::unexpected(fmt::format("{} has no build; pass build: true to start one", branch));
  }
  Chosen chosen{*good, std::nullopt};
  // Only an unfinished run newer than the chosen one counts; an older one that is still going
  // would bring nothing newer. Since the list is sorted, this finds the newest such run.
  const auto newer = std::find_if(runs.begin(), runs.end(), [&](const ci::Run& r) {
    return !r.completed() && r.created_at > good->created_at;
  });
  if (newer != runs.end()) {
    chosen.in_progress = *newer;
  }
  return chosen;
}

// The run of `id`, when it is a good run of the app's release workflow.
std::expected<ci::Run, std::string> run_by_id(const Gh& gh, std::uint64_t id) {
  auto viewed = gh.run(ci::view_run_arguments(id));
  if (!viewed) {
    return std::unexpected(std::move(viewed.error()));
  }
  auto read = parse_as(*viewed, ci::Run::read);
  if (!read) {
    return std::unexpected(
        fmt::format("gh answered run {} with something unexpected: {}", id, read.error()));
  }
  // The run number may belong to another workflow of the repository, so the id of the release
  // workflow is fetched as well and compared. The answer is bare text that may end in a line
  // break, hence the trimming.
  auto workflow = gh.run(ci::workflow_id_arguments());
  if (!workflow) {
    return std::unexpected(std::move(workflow.error()));
  }
  const std::optional<std::uint64_t> workflow_id =
      text::unsigned_decimal(text::trim_white_space(*workflow));
  if (!workflow_id) {
    return std::unexpected(fmt::format("gh did not say which workflow {} is", ci::workflow_file));
  }
  // A run without a workflowDatabaseId also fails here, since an empty optional never equals one
  // that holds a number.
  if (read->workflow_database_id != workflow_id) {
    return std::unexpected(fmt::format("run {} is not a run of the app's release workflow ({})", id,
                                       ci::workflow_file));
  }
  if (!read->succeeded()) {
    return std::unexpected(fmt::format("run {} has not finished well ({} {}): {}", id, read->status,
                                       read->conclusion, read->url));
  }
  return std::move(*read);
}

std::expected<Chosen, std::string> run_of_branch(const Gh& gh, std::string_view branch) {
  auto listed = gh.run(ci::list_runs_arguments(branch));
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  auto runs = parse_as(*listed, [](const json::Value& value) {
    return json::read_list<ci::Run>(value, ci::Run::read);
  });
  if (!runs) {
    return std::unexpected(
        fmt::format("gh answered the list of builds with something unexpected: {}", runs.error()));
  }
  return choose(std::move(*runs), branch);
}

}  // namespace

Gh Gh::find() {
  return Gh(programs::find(override_variable, "gh"));
}

std::expected<std::string, std::string> Gh::run(const std::vector<std::string>& arguments) const {
  if (!program_) {
    return std::unexpected(not_installed());
  }
  auto ran = process::run(process::Command{.program = *program_,
                                           .args = arguments,
                                           .working_folder = std::nullopt,
                                           .environment = {},
                                           .input = process::Input::Null,
                                           .output = process::Output::Pipe,
                                           .error = process::Output::Pipe});
  if (!ran) {
    // The program was found earlier but may be gone by now; that is reported as not installed,
    // other start failures with their own message.
    if (ran.error().code == ENOENT) {
      return std::unexpected(not_installed());
    }
    return std::unexpected(fmt::format("cannot run the GitHub CLI: {}", ran.error().message));
  }
  if (!ran->status.success()) {
    std::string said = text::trim_white_space(text::lossy_utf8(ran->error));
    return std::unexpected(
        fmt::format("the GitHub CLI said: {}", said.empty() ? "nothing (it failed)" : said));
  }
  return text::lossy_utf8(ran->output);
}

namespace ci {

// Unlike Build::read, this keeps the last of repeated keys instead of refusing them. Only
// workflowDatabaseId may be missing: run_by_id then refuses the run, while the choice among a
// branch's runs does not look at it.
json::Read<Run> Run::read(const json::Value& value) {
  Run run;
  const std::array fields = {
      into("databaseId", true, run.database_id, json::read_u64),
      into("headSha", true, run.head_sha, json::read_string),
      into("headBranch", true, run.head_branch, json::read_string),
      into("status", true, run.status, json::read_string),
      into("conclusion", true, run.conclusion, json::read_string),
      into("createdAt", true, run.created_at, json::read_string),
      into("url", true, run.url, json::read_string),
      into("workflowDatabaseId", false, run.workflow_database_id, json::read_optional_u64),
  };
  return json::read_as<Run>(value, "struct Run", fields, run, nullptr, json::Duplicates::keep_last);
}

// Rejecting a leading `-` keeps gh from taking the name as an option, and rejecting `..` keeps it
// from being confused with the `...` between the two sides in compare_arguments. Surrounding white
// space is dropped first, so " main " gives "main".
std::expected<std::string, std::string> checked_branch(std::string_view text) {
  std::string name = text::trim_white_space(text);
  const bool usable = !name.empty() && !name.starts_with('-') &&
                      name.find("..") == std::string::npos &&
                      std::all_of(name.begin(), name.end(), is_branch_character);
  if (!usable) {
    return std::unexpected(fmt::format("\"{}\" is not a branch name", name));
  }
  return name;
}

std::vector<std::string> start_build_arguments(std::string_view branch) {
  return {
      "workflow",         "run", std::string(workflow_file), "-R", std::string(repository), "--ref",
      std::string(branch)};
}

std::vector<std::string> view_run_arguments(std::uint64_t run) {
  return {"run",
          "view",
          std::to_string(run),
          "-R",
          std::string(repository),
          "--json",
          std::string(run_fields)};
}

std::vector<std::string> workflow_id_arguments() {
  return {"api", fmt::format("repos/{}/actions/workflows/{}", repository, workflow_file), "--jq",
          ".id"};
}

std::vector<std::string> list_runs_arguments(std::string_view branch) {
  return {"run",    "list",
          "-R",     std::string(repository),
          "-w",     std::string(workflow_file),
          "-b",     std::string(branch),
          "-L",     std::to_string(runs_per_branch),
          "--json", std::string(run_fields)};
}

// -n limits the download to one named artifact, and -D makes its contents land directly in
// `folder`; find() relies on that for the paths under `platforms` and `download`.
std::vector<std::string> download_arguments(std::uint64_t run, const fs::path& folder) {
  return {"run",
          "download",
          std::to_string(run),
          "-R",
          std::string(repository),
          "-n",
          std::string(artifact_name),
          "-D",
          text::lossy_utf8(folder.native())};
}

// The jq filter reduces the answer to two keys, `ahead` and `files`, which comparison() looks up
// by these names. `[]?` gives an empty list instead of an error when the answer has no files.
std::vector<std::string> compare_arguments(std::string_view commit, std::string_view branch) {
  return {"api",  "-X",
          "GET",  fmt::format("repos/{}/compare/{}...{}", repository, commit, branch),
          "--jq", "{ahead: .ahead_by, files: [.files[]?.filename]}"};
}

std::string workflow_page() {
  return fmt::format("{}/{}/actions/workflows/{}", github, repository, workflow_file);
}

std::expected<update::Manifest, std::string> read_manifest(const fs::path& path) {
  const auto text = files::read(path);
  if (!text || !*text || !text::is_utf8(**text)) {
    return std::unexpected(std::string("the build has no windows.json beside its installer"));
  }
  auto manifest = parse_as(**text, update::Manifest::read);
  if (!manifest) {
    return std::unexpected(fmt::format(
        "the build's windows.json is not what the release workflow writes: {}", manifest.error()));
  }
  return manifest->checked();
}

bool is_app_file(std::string_view path) {
  return std::any_of(app_prefixes.begin(), app_prefixes.end(), [&](std::string_view prefix) {
    return path.starts_with(prefix) ||
           (prefix.ends_with('/') && path == prefix.substr(0, prefix.size() - 1));
  });
}

std::optional<json::Object> comparison(std::string_view answer) {
  const auto parsed = json::parse(answer);
  const json::Object* object = parsed ? parsed->if_object() : nullptr;
  const json::Value* files = object != nullptr ? object->find("files") : nullptr;
  if (files == nullptr || files->if_array() == nullptr) {
    return std::nullopt;
  }
  json::Array named;
  std::uint64_t count = 0;
  for (const json::Value& file : *files->if_array()) {
    const std::string* path = file.if_string();
    if (path == nullptr || !is_app_file(*path)) {
      continue;
    }
    ++count;
    // The names stop at app_files_named while the count goes on: were the limit 20, 35 app files
    // would give 20 names and a count of 35.
    if (named.size() < app_files_named) {
      named.emplace_back(*path);
    }
  }
  json::Object out;
  const json::Value* ahead = object->find("ahead");
  out.set("commits", ahead != nullptr ? *ahead : json::Value());
  out.set("appFiles", std::move(named));
  out.set("appFileCount", count);
  return out;
}

// A failure gives nullopt and no message, because the comparison is only extra information about
// an offer that stands without it.
std::optional<json::Object> compare(const Gh& gh, std::string_view commit,
                                    std::string_view branch) {
  if (!is_commit_id(commit)) {
    return std::nullopt;
  }
  auto answer = gh.run(compare_arguments(commit, branch));
  if (!answer) {
    return std::nullopt;
  }
  return comparison(*answer);
}

std::optional<std::string> too_old(const Run& run, std::uint64_t now) {
  const std::optional<std::int64_t> created = rfc3339::parse(run.created_at);
  // A time that cannot be parsed does not block the update; the download then shows whether the
  // installer still exists.
  if (!created) {
    return std::nullopt;
  }
  // Both are in seconds. Were the limit 90, an age of 89 days and 23 hours would divide to 89 and
  // pass, while exactly 90 days would be refused.
  const std::int64_t age = static_cast<std::int64_t>(now) - *created;
  // Whole days, rounded down: a run from the future is not old.
  if (age < 0 || age / seconds_per_day < age_limit_days) {
    return std::nullopt;
  }
  return fmt::format(
      "the newest build ({}, {}) is over {} days old, so GitHub no longer keeps its installer; "
      "pass build: true to build {} again",
      run.url, run.created_at, age_limit_days, run.head_branch);
}

std::expected<Offer, std::string> find(const Gh& gh, std::optional<std::uint64_t> run_id,
                                       const std::optional<std::string>& branch,
                                       const fs::path& folder) {
  Chosen chosen;
  std::optional<std::string> compared_branch;
  if (run_id) {
    auto run = run_by_id(gh, *run_id);
    if (!run) {
      return std::unexpected(std::move(run.error()));
    }
    chosen.run = std::move(*run);
  } else {
    auto name = checked_branch(branch.value_or(std::string(default_branch)));
    if (!name) {
      return std::unexpected(std::move(name.error()));
    }
    auto found = run_of_branch(gh, *name);
    if (!found) {
      return std::unexpected(std::move(found.error()));
    }
    chosen = std::move(*found);
    // Only a search by branch sets this; a run asked for by number is not compared with its
    // branch.
    compared_branch = std::move(*name);
  }
  const Run& run = chosen.run;
  // Checked before the download, because gh would fail on an expired artifact with a less helpful
  // message.
  if (auto old = too_old(run, rfc3339::now())) {
    return std::unexpected(std::move(*old));
  }
  if (auto fetched = gh.run(download_arguments(run.database_id, folder)); !fetched) {
    return std::unexpected(fmt::format(
        "run {} has no Windows installer to download (a release run that built nothing new has "
        "none): {}",
        run.database_id, fetched.error()));
  }
  auto manifest = read_manifest(folder / "platforms" / "windows.json");
  if (!manifest) {
    return std::unexpected(std::move(manifest.error()));
  }
  fs::path installer = folder / "download" / manifest->asset;
  // Nothing is offered before this check, so a caller of find() gets an installer already checked
  // against its manifest.
  if (auto verified = update::verify(installer, *manifest); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  // The members are initialised from top to bottom, so the candidate copies what it needs from the
  // manifest before the manifest is moved. The manifest's commit and build time win over the
  // run's, which serve when it has none.
  Offer offer{
      .candidate =
          Candidate{
              .source = UpdateSource::ci,
              .commit = manifest->commit.value_or(run.head_sha),
              .branch = run.head_branch,
              .run = run.database_id,
              .url = run.url,
              .built_at = manifest->built_at.value_or(run.created_at),
              .version = manifest->version,
          },
      .manifest = std::move(*manifest),
      .installer = std::move(installer),
      .in_progress = std::move(chosen.in_progress),
  };
  if (compared_branch) {
    offer.newer_on_branch = compare(gh, run.head_sha, *compared_branch);
  }
  return offer;
}

}  // namespace ci

}  // namespace corvalen
