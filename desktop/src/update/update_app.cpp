/*
 * Answers an update request in one of three ways: it starts a CI build, checks for an update, or
 * refuses and names the site to download from. update_app first builds a report of the running
 * build, the channel and the last record, then hands it to the path that applies. A check holds
 * the updating_ flag while it works and gets a new temporary folder of its own. app_updater wraps
 * a single Updater in the function it returns, so the flag is shared between calls.
 */
#include "corvalen/update/update_app.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvalen/io_error.hpp"
#include "corvalen/random.hpp"
#include "corvalen/update/ci.hpp"
#include "corvalen/update/record.hpp"
#include "corvalen/update_arguments.hpp"

namespace corvalen::update {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view folder_prefix = "corvalen-update-";

// A new folder of this call in the temporary folder, private to this user: it holds the
// installer and the updater that will run, so nobody else may have put anything there.
std::expected<fs::path, std::string> make_folder() {
  auto id = random::uuid_simple();
  if (!id) {
    return std::unexpected(std::move(id.error().message));
  }
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) {
    return std::unexpected(os_error_message(error.value()));
  }
  fs::path folder = temporary / (std::string(folder_prefix) + *id);
  // mkdir fails when the name is already taken, whereas fs::create_directory accepts an existing
  // folder, so success means that this call made it. The mode is applied at creation, leaving no
  // moment with wider access.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return std::unexpected(os_error_message(errno));
  }
  return folder;
}

// Starts a CI build of the branch that the request names ("master" when none).
std::expected<json::Value, std::string> start_build(const UpdateRequest& request,
                                                    json::Object report) {
  const Gh gh = Gh::find();
  auto branch = ci::checked_branch(request.branch.value_or(std::string(ci::default_branch)));
  if (!branch) {
    return std::unexpected(std::move(branch.error()));
  }
  // Tested on the name that checked_branch returned and before gh runs, so a request for the
  // release branch ends without starting anything.
  if (is_release_branch(*branch)) {
    return std::unexpected(fmt::format(
        "a build of release publishes it and redeploys {}, so update_app never starts one; it "
        "builds trial builds of other branches only",
        site_host()));
  }
  if (auto started = gh.run(ci::start_build_arguments(*branch)); !started) {
    return std::unexpected(std::move(started.error()));
  }
  report.set("action", "building");
  report.set("message", fmt::format("Started a build of {} on GitHub (about 20 minutes): {}. Call "
                                    "update_app again once it has finished to install it.",
                                    *branch, ci::workflow_page()));
  return report;
}

}  // namespace

std::string_view site_host() {
  return CORVALEN_SITE_HOST;
}

// A source named in the request wins. Otherwise a build of "release" stays on the release channel
// and any other build goes to CI.
UpdateSource channel_for(const UpdateRequest& request, const Build& running) {
  if (request.source) {
    return *request.source;
  }
  return running.branch == "release" ? UpdateSource::release : UpdateSource::ci;
}

json::Object report_start(const Build& running, UpdateSource channel,
                          const fs::path& settings_dir) {
  json::Object report;
  report.set("running", running.to_json());
  report.set("source", update_source::name(channel));
  // The "lastUpdate" key is set even without a readable record, with null as its value.
  const std::optional<Record> last = Record::read(settings_dir / record_file);
  report.set("lastUpdate", last ? last->to_json() : json::Value());
  return report;
}

// The exit function captures the result of app.shell() and not `app`, so it does not rely on the
// reference passed in here.
Context context_of(const AppHost& app) {
  return Context{
      .release_base = app.release_base(),
      .settings_dir = app.dir(),
      .exit = [shell = app.shell()] { shell->quit(); },
  };
}

std::expected<json::Value, std::string> Updater::update_app(const UpdateRequest& request,
                                                            const Build& running,
                                                            const Context& context) {
  const UpdateSource channel = channel_for(request, running);
  json::Object report = report_start(running, channel, context.settings_dir);
  // Tested before check_only, so a request that sets both starts a build and checks nothing.
  if (request.build) {
    return start_build(request, std::move(report));
  }
  if (request.check_only) {
    return check(request, running, context, std::move(report));
  }
  return std::unexpected(fmt::format(
      "Updating from the app works on Windows only for now. Download the newest build from {} "
      "instead.",
      site_host()));
}

std::expected<json::Value, std::string> Updater::check(const UpdateRequest& request,
                                                       const Build& running, const Context& context,
                                                       json::Object report) {
  // exchange sets the flag and returns its old value in one step, so of two calls at the same
  // moment only one goes on. From here each return must clear the flag, except the one after an
  // install.
  if (updating_.exchange(true)) {
    return std::unexpected(std::string("an update is already under way"));
  }
  auto folder = make_folder();
  if (!folder) {
    updating_.store(false);
    return std::unexpected(std::move(folder.error()));
  }
  const auto channel = channel_for(request, running);
  auto installed = find_and_install(request, channel, running, context, report, *folder);
  if (installed && *installed) {
    // The updater still needs the folder, and no check may start before the application ends.
    return report;
  }
  // Reached after a failure and also when nothing was installed. The folder is removed before the
  // flag is cleared, and a failed removal is ignored so that the caller gets the outcome of the
  // check itself.
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  updating_.store(false);
  if (!installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return report;
}

// The updater is made once and held by shared pointer, so copies of the returned function use the
// same updating_ flag. The running build and the context are fetched anew for each request.
McpHost::UpdateApp app_updater(std::shared_ptr<AppHost> app) {
  auto updater = std::make_shared<Updater>();
  return [app = std::move(app), updater](const UpdateRequest& request) {
    return updater->update_app(request, Build::running(), context_of(*app));
  };
}

}  // namespace corvalen::update
