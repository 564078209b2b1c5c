/*
 * Decides whether a build should be installed and, if so, carries the install up to the point
 * where this process ends. find_and_install looks the build up on the release or CI channel,
 * judges it against the running one, fills the JSON report and hands over to Install, which gets
 * the installer, copies the program as the updater, backs the settings up, writes the record and
 * starts the updater. That order matters: the record names the backup, and the updater reads the
 * record. The folder passed in must outlast this process, because the updater runs from it.
 */
#include "corvalen/update/find_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "corvalen/fd.hpp"
#include "corvalen/files.hpp"
#include "corvalen/import.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/rfc3339.hpp"
#include "corvalen/text.hpp"
#include "corvalen/update/record.hpp"

namespace corvalen {

namespace {

namespace fs = std::filesystem;
using update::Found;

constexpr std::string_view updater_name = "corvalen-update.exe";
// prune() also recognises earlier backups by this text, so changing it would leave the existing
// ones uncounted and never removed.
constexpr std::string_view backup_infix = ".backup-update-";

// The installer file of a download, made once the answer's status is known to be good.
class DownloadFile {
 public:
  explicit DownloadFile(fs::path path) : path_(std::move(path)) {}

  // 0 or the error number of the failure to create it.
  int open() {
    // The receiver calls this for each piece. Only the first call opens, so O_TRUNC empties an
    // older file once and does not cut off pieces already written.
    if (!file_.valid()) {
      file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (!file_.valid()) {
        return errno;
      }
    }
    return 0;
  }
  [[nodiscard]] bool is_open() const { return file_.valid(); }
  [[nodiscard]] int fd() const { return file_.get(); }
  // 0 or the error number of the failure to close it.
  int close() { return ::close(file_.release()) == 0 ? 0 : errno; }

 private:
  fs::path path_;
  Fd file_;
};

// The steps of an install after the verdict, each failure its message.
struct Install {
  const Found& found;
  const Build& running;
  const update::Context& context;
  const fs::path& folder;
  json::Object& report;
  std::string notes;

  std::expected<void, std::string> run() {
    // Stops before anything is copied, backed up or recorded. On the release channel the installer
    // has not been downloaded yet either; a CI installer is already in the folder.
    if (running.is_development()) {
      return std::unexpected(std::string(
          "This is a development build, not an installed one, so it cannot update itself. "
          "Install the app first."));
    }
    auto installer = get_installer();
    if (!installer) {
      return std::unexpected(std::move(installer.error()));
    }
    auto program = context.program();
    if (!program) {
      return std::unexpected(std::move(program.error()));
    }
    std::error_code copy_error;
    // The updater is this program under another name and place, so the installer can replace the
    // installed file while the updater waits for it.
    fs::copy_file(*program, folder / updater_name, fs::copy_options::overwrite_existing,
                  copy_error);
    if (copy_error) {
      return std::unexpected(
          fmt::format("cannot copy the updater: {}", os_error_message(copy_error.value())));
    }
    // A failed backup ends the install here, while the installed app and the record are still
    // untouched.
    auto backup = backup::back_up(context.settings_dir, rfc3339::now());
    if (!backup) {
      return std::unexpected(std::move(backup.error()));
    }
    Record record = Record::installing(running, found.candidate, *backup);
    const fs::path record_path = context.settings_dir / update::record_file;
    // Written before the updater starts: note() in the updater only amends an existing record and
    // silently does nothing when it cannot read one.
    if (auto written = record.write(record_path); !written) {
      return std::unexpected(
          fmt::format("cannot write {}: {}", record_path.string(), written.error().message));
    }
    auto started = context.start_updater(
        update::updater_command(folder, ::getpid(), *installer, *program, record_path));
    if (!started) {
      record.fail(fmt::format("the updater did not start: {}", started.error()));
      (void)record.write(record_path);
      return std::unexpected(fmt::format("cannot start the updater: {}", started.error()));
    }
    report.set("action", "installing");
    report.set("backup", record.backup);
    report.set("message",
               fmt::format("Installing {}. The app closes in a moment, installs it and opens "
                           "again within a minute; its settings were backed up to {}. Your "
                           "connection to the app drops meanwhile: reconnect to the corvalen "
                           "server, then call update_app with check_only to confirm "
                           "(lastUpdate).{}",
                           update::describe(found.candidate), record.backup, notes));
    // This comes last, because it may end the application at once when no thread can be made; the
    // report must be complete by then.
    end_later();
    return {};
  }

  // The installer to run: the CI channel's, or the release's downloaded into the folder.
  std::expected<fs::path, std::string> get_installer() const {
    // ci::find has already fetched and verified this file. A release installer is downloaded only
    // here, after the verdict, so a mere check does not fetch it.
    if (const auto* path = std::get_if<fs::path>(&found.installer)) {
      return *path;
    }
    const auto& base = std::get<update::ReleaseBase>(found.installer);
    fs::path path = folder / found.manifest.asset;
    auto downloaded = update::download(
        update::release::installer_url(base.address, found.manifest.asset), found.manifest, path);
    if (!downloaded) {
      return std::unexpected(std::move(downloaded.error()));
    }
    return path;
  }

  // The agent hears of the install first; the application ends after the delay.
  void end_later() const {
    // The thread is detached and may outlive this object and the context, so it works on its own
    // copies.
    std::function<void()> exit = context.exit;
    const std::chrono::milliseconds delay = context.exit_delay;
    try {
      // exit_delay must stay shorter than the four seconds the updater sleeps before it runs the
      // installer.
      std::thread([exit = std::move(exit), delay] {
        std::this_thread::sleep_for(delay);
        if (exit) {
          exit();
        }
      }).detach();
    } catch (const std::system_error&) {
      // Without a thread the application ends now: the updater starts the installer on its
      // own clock and must not find the application still running.
      if (context.exit) {
        // The local `exit` may have been moved from by now, hence the one in the context.
        context.exit();
      }
    }
  }
};

// Each note starts with a space because it is appended to a finished sentence. A build in progress
// takes precedence over the count of changed files, as it may already contain those changes.
std::string notes_of(const update::Found& found) {
  std::string notes;
  if (found.in_progress) {
    notes += fmt::format(" A newer build started at {} is still running: {}.",
                         found.in_progress->created_at, found.in_progress->url);
  } else if (found.newer_on_branch) {
    const json::Value* count = found.newer_on_branch->find("appFileCount");
    const std::uint64_t* files = count != nullptr ? count->if_u64() : nullptr;
    if (files != nullptr && *files > 0) {
      notes += fmt::format(
          " {} has {} changed app files since this build; pass build: true to build them.",
          found.candidate.branch.value_or(""), *files);
    }
  }
  return notes;
}

json::Value in_progress_value(const ci::Run& run) {
  json::Object out;
  out.set("run", run.database_id);
  out.set("url", run.url);
  out.set("startedAt", run.created_at);
  out.set("commit", run.head_sha);
  return out;
}

}  // namespace

namespace update {

std::expected<fs::path, std::string> own_program() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(os_error_message(error.value()));
  }
  return path;
}

std::expected<void, std::string> start_detached(const process::Command& command) {
  auto child = process::spawn(command);
  if (!child) {
    return std::unexpected(std::move(child.error().message));
  }
  (void)child->detach();
  return {};
}

std::expected<Found, std::string> find(const UpdateRequest& request, UpdateSource channel,
                                       const Context& context, const fs::path& folder) {
  if (channel == UpdateSource::release) {
    auto release = release::find(context.release_base);
    if (!release) {
      return std::unexpected(std::move(release.error()));
    }
    return Found{std::move(release->candidate), std::move(release->manifest),
                 ReleaseBase{std::move(release->base)}};
  }
  // The CI channel downloads into the folder right here, even when the request only checks, while
  // the release channel returns just the address for a later download. The run number and the
  // branch have no effect on a release.
  auto offer = ci::find(Gh::find(), request.run_id, request.branch, folder);
  if (!offer) {
    return std::unexpected(std::move(offer.error()));
  }
  return Found{std::move(offer->candidate), std::move(offer->manifest), std::move(offer->installer),
               std::move(offer->in_progress), std::move(offer->newer_on_branch)};
}

std::string_view name(Verdict verdict) {
  switch (verdict) {
    case Verdict::running:
      return "running";
    case Verdict::older:
      return "older";
    case Verdict::newer:
      break;
  }
  return "newer";
}

// The commit decides first, so the same commit counts as running whatever the build times say.
// Times are compared as text, which needs both in the same format. If either time is missing and
// the commits differ, the verdict is newer, and the update is offered rather than held back.
Verdict judge(const Build& running, const Candidate& candidate) {
  if (running.commit && *running.commit == candidate.commit) {
    return Verdict::running;
  }
  if (running.built_at && candidate.built_at && *candidate.built_at < *running.built_at) {
    return Verdict::older;
  }
  return Verdict::newer;
}

std::string describe(const Candidate& candidate) {
  const std::string& commit = candidate.commit;
  // Seven bytes, unless that would cut a character in two.
  const bool cut = commit.size() > 7 && (static_cast<unsigned char>(commit[7]) & 0xC0) != 0x80;
  const std::string_view short_commit =
      cut ? std::string_view(commit).substr(0, 7) : std::string_view(commit);
  const std::string built =
      candidate.built_at ? fmt::format(", built {}", *candidate.built_at) : std::string();
  if (candidate.source == UpdateSource::ci && candidate.branch) {
    return fmt::format("the {} build of {}{}", *candidate.branch, short_commit, built);
  }
  return fmt::format("the release of {}{}", short_commit, built);
}

std::string capitalised(std::string_view text) {
  return text::upper_first(text);
}

// Returns true once the updater is started and this process is due to end, false when nothing was
// installed. After true the folder must stay, since the updater runs from it.
std::expected<bool, std::string> find_and_install(const UpdateRequest& request,
                                                  UpdateSource channel, const Build& running,
                                                  const Context& context, json::Object& report,
                                                  const fs::path& folder) {
  auto found = find(request, channel, context, folder);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  const Verdict verdict = judge(running, found->candidate);
  report.set("available", found->candidate.to_json());
  report.set("verdict", name(verdict));
  if (found->in_progress) {
    report.set("inProgress", in_progress_value(*found->in_progress));
  }
  if (found->newer_on_branch) {
    report.set("newerOnBranch", *found->newer_on_branch);
  }
  std::string notes = notes_of(*found);

  // Force overrides an older or running verdict but not check_only: a request with both set only
  // reports.
  if (!request.check_only && (verdict == Verdict::newer || request.force)) {
    Install install{*found, running, context, folder, report, std::move(notes)};
    if (auto installed = install.run(); !installed) {
      return std::unexpected(std::move(installed.error()));
    }
    return true;
  }
  const std::string named = capitalised(describe(found->candidate));
  std::string sentence;
  switch (verdict) {
    case Verdict::newer:
      sentence = named +
                 " is newer than the one running; call update_app without check_only to install "
                 "it.";
      break;
    case Verdict::older:
      sentence =
          fmt::format("{} is older than the one running ({}); pass force to install it anyway.",
                      named, running.built_at.value_or(""));
      break;
    case Verdict::running:
      sentence = named + " is the one running; nothing to install.";
      break;
  }
  report.set("action", request.check_only ? "checked" : "none");
  report.set("message", sentence + notes);
  return false;
}

std::expected<void, std::string> download(const std::string& url, const Manifest& manifest,
                                          const fs::path& path) {
  DownloadFile file(path);
  // Why the receiver stopped the transfer, when it did.
  std::string stopped;
  // Returning false stops the transfer. The file is opened only on a success status, so an error
  // page never becomes an installer file.
  const auto receive = [&](long status, std::string_view piece) {
    if (!http::is_success(status)) {
      return false;  // judged by its status below
    }
    if (const int error = file.open(); error != 0) {
      stopped = os_error_message(error);
      return false;
    }
    if (auto written = files::write_all(file.fd(), piece); !written) {
      stopped = fmt::format("the download of {} broke off: {}", url, written.error().message);
      return false;
    }
    return true;
  };
  // One byte past the size is still read, so an installer one byte too long is refused by its
  // length rather than by a transfer broken off.
  Agent agent = agent_with(time_limit);
  auto answer = agent.stream(url, manifest.size + 1, receive);
  const long status = answer ? answer->status : answer.error().status;
  // The causes are tried from the most to the least specific: no response at all, a refusing
  // status, a local failure noted in `stopped`, and then another break in the transfer. `stopped`
  // comes before the last one because a receiver that gives up can also make the transfer report
  // an error.
  if (!answer && status == 0) {
    return std::unexpected(fmt::format("cannot download {}: {}", url, answer.error().message));
  }
  if (!http::is_success(status)) {
    return std::unexpected(fmt::format("{} answered {}", url, http::status_text(status)));
  }
  if (!stopped.empty()) {
    return std::unexpected(std::move(stopped));
  }
  if (!answer) {
    return std::unexpected(
        fmt::format("the download of {} broke off: {}", url, answer.error().message));
  }
  // An empty body gave the receiver nothing to write.
  if (const int error = file.open(); error != 0) {
    return std::unexpected(os_error_message(error));
  }
  // Closed before verify() reads it by its path, and the result counts because some file systems
  // report a failed write only on close.
  if (const int error = file.close(); error != 0) {
    return std::unexpected(
        fmt::format("the download of {} broke off: {}", url, os_error_message(error)));
  }
  return verify(path, manifest);
}

// The four arguments after the command word must keep the order apply_update reads: process id,
// installer, program to reopen, record. It returns 2 for another count.
process::Command updater_command(const fs::path& folder, pid_t process, const fs::path& installer,
                                 const fs::path& program, const fs::path& record) {
  return process::Command{
      .program = folder / updater_name,
      .args = {"apply-update", std::to_string(process), installer.string(), program.string(),
               record.string()},
      .working_folder = std::nullopt,
      .environment = {},
      .input = process::Input::Inherit,
      .output = process::Output::Inherit,
      .error = process::Output::Inherit,
  };
}

}  // namespace update

namespace backup {

namespace {

// The folder's last component as text, or the application's identifier.
std::string folder_name(const fs::path& dir) {
  fs::path name = dir.filename();
  if (name.empty() || name == "." || name == "..") {
    return "com.corvalen.studio";
  }
  return text::lossy_utf8(name.native());
}

// Makes a fresh private folder at `base`, or `base` with "-2", "-3"… when taken; its path or
// the error number.
std::expected<fs::path, int> fresh_folder(const std::string& base) {
  for (std::uint64_t n = 1;; ++n) {
    std::string path = n == 1 ? base : fmt::format("{}-{}", base, n);
    // Anything at the name takes it, a dangling link too.
    struct stat st {};
    // A name that lstat cannot see goes on to mkdir, whose result decides. If both `base` and
    // `base-2` exist, the third round makes `base-3`.
    if (::lstat(path.c_str(), &st) == 0) {
      continue;
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
      return fs::path(std::move(path));
    }
    // Another process may have taken the name since lstat, and the loop then tries the next
    // number. Other errors would likely repeat for each name, so they end it.
    if (errno != EEXIST) {
      return std::unexpected(errno);
    }
  }
}

// Removes the oldest backups by name beyond `kept`, never `made`.
std::expected<void, std::string> prune(const fs::path& parent, const std::string& prefix,
                                       const fs::path& made) {
  std::error_code error;
  fs::directory_iterator listing(parent, error);
  if (error) {
    return std::unexpected(os_error_message(error.value()));
  }
  std::vector<fs::path> backups;
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (text::lossy_utf8(listing->path().filename().native()).starts_with(prefix)) {
      backups.push_back(listing->path());
    }
  }
  if (backups.size() <= kept) {
    return {};
  }
  // After the prefix the names go on with date and time digits, so sorting by name puts the oldest
  // first.
  std::sort(backups.begin(), backups.end());
  // The early return above keeps this unsigned subtraction from wrapping. Were the limit 10, 12
  // matches would make the first two candidates for removal.
  for (std::size_t i = 0; i < backups.size() - kept; ++i) {
    std::error_code ignored;
    // Only folders are backups: anything else of that name stays.
    if (backups[i] != made &&
        fs::symlink_status(backups[i], ignored).type() == fs::file_type::directory) {
      fs::remove_all(backups[i], ignored);
    }
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> back_up(const fs::path& dir, std::uint64_t now) {
  const fs::path parent = dir.parent_path();
  // A bare relative name has an empty parent, and the root is its own parent; in neither case is
  // there a place beside the folder for the backup.
  if (parent.empty() || dir == parent) {
    return std::unexpected(std::string("the settings folder has no folder around it"));
  }
  const std::string prefix = folder_name(dir) + std::string(backup_infix);
  std::string digits;
  for (const char c : update::timestamp(now)) {
    if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  const std::string date = digits.substr(0, std::min<std::size_t>(8, digits.size()));
  const std::string time = digits.size() > 8 ? digits.substr(8) : std::string();
  const std::string base = (parent / (prefix + date + "-" + time)).string();

  std::error_code error;
  // With no settings yet, an empty backup folder is still made, so that the record has a path to
  // name; its parent may not exist either and is created.
  const bool has_settings = fs::is_directory(dir, error);
  if (!has_settings) {
    if (fs::create_directories(parent, error); error) {
      return std::unexpected(os_error_message(error.value()));
    }
  }
  auto made = fresh_folder(base);
  if (!made) {
    if (has_settings) {
      return std::unexpected(fmt::format("cannot back the settings up to {}: {}", base,
                                         os_error_message(made.error())));
    }
    return std::unexpected(os_error_message(made.error()));
  }
  if (has_settings) {
    if (auto copied = import::copy_dir(dir, *made); !copied) {
      return std::unexpected(fmt::format("cannot back the settings up to {}: {}", made->string(),
                                         copied.error().message));
    }
  }
  // Pruning follows the copy, so older backups go only once the new one is complete. A parent that
  // cannot be listed makes the whole backup fail.
  if (auto pruned = prune(parent, prefix, *made); !pruned) {
    return std::unexpected(std::move(pruned.error()));
  }
  return *made;
}

}  // namespace backup

}  // namespace corvalen
