/*
 * Picks the role from the first argument and runs it: the stdio bridge, the update applier or the
 * window. The window role first answers --help, --version and unknown options, and otherwise goes
 * to run_application, which hands its hooks to window::run. Those hooks time the start with a
 * StartGuard, then build the host and the MCP server in set_up, and clear the endpoint on exit.
 * The other paths return a status to the caller, while the window path leaves through end_process.
 */
#include "corvalen/entry.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "command_line.hpp"
#include "corvalen/app_host.hpp"
#include "corvalen/bridge.hpp"
#include "corvalen/commands.hpp"
#include "corvalen/config.hpp"
#include "corvalen/process.hpp"
#include "corvalen/runtime.hpp"
#include "corvalen/text.hpp"
#include "corvalen/update/applier.hpp"
#include "corvalen/update/build.hpp"
#include "corvalen/update/record.hpp"
#include "corvalen/watcher.hpp"
#include "corvalen/window.hpp"
#include "mcp_task.hpp"
#include "start_guard.hpp"

namespace corvalen::entry {

namespace {

// Ends the process without unwinding: command and server threads may still be running, and
// nothing of theirs needs to outlive the exit handler.
[[noreturn]] void end_process(int status) {
  // _Exit does not flush the stdio buffers, so output still held there would be lost without these
  // calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// What the set-up step makes, kept for the life of the process.
struct Application {
  std::filesystem::path dir;
  std::shared_ptr<AppHost> host;
  std::shared_ptr<McpTask> mcp;  // never released: the process ends without unwinding
};

// The order matters: the configuration folder is needed by both update::settle and the host, and
// the server is started on a host that must already exist. By then the first project has been
// tried as well.
std::shared_ptr<CommandHandler> set_up(Application& application, Runtime& runtime,
                                       std::shared_ptr<ShellPort> shell, Opener& opener) {
  application.dir = config::config_dir();
  const Build running = Build::running();
  sweep_update_folders(std::filesystem::temp_directory_path(), std::chrono::system_clock::now());
  update::settle(application.dir, running);
  application.host = std::make_shared<AppHost>(AppHost::Setup{
      .dir = application.dir,
      .shell = std::move(shell),
      .start_watch = watcher::watch_project,
      .release_base = release_base(CORVALEN_WEBSITE),
  });
  for (const std::string& root : application.host->roots()) {
    std::error_code error;
    if (std::filesystem::is_directory(root, error)) {
      // Only the first existing folder is tried; the window starts empty when it fails.
      (void)application.host->open(root);
      break;
    }
  }
  application.mcp = start_mcp_server(runtime, application.host);
  return std::make_shared<CommandTable>(application.host, opener, runtime);
}

// Also serves as the guard's callback, so it may run on the guard's thread while the main thread
// is still stuck in a step; ending the whole process is what gets it out.
[[noreturn]] void fail_to_start(const std::string& description) {
  std::fprintf(stderr, "the Corvalen window failed to start: %s\n", description.c_str());
  end_process(1);
}

// Far beyond a slow start on a loaded machine and beyond the message bus's own 25-second limit
// on a call, so only a desktop that stopped answering meets it.
constexpr std::chrono::seconds start_step_limit{30};

// What a step of the start that outlasts its limit failed to hear from.
std::string unanswered(StartStep step) {
  const auto seconds = start_step_limit.count();
  switch (step) {
    case StartStep::display: {
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      const char* x = std::getenv("DISPLAY");
      // An empty WAYLAND_DISPLAY counts as unset: with it empty and DISPLAY at ":0", the message
      // names ":0". The name can still be null here, so the format call below puts an empty text
      // in its place.
      const char* name = wayland != nullptr && *wayland != '\0' ? wayland : x;
      return fmt::format("the display {} did not answer within {} s", name == nullptr ? "" : name,
                         seconds);
    }
    case StartStep::session_bus:
      return fmt::format(
          "the session's message bus (D-Bus) or its accessibility bus did not answer within {} s",
          seconds);
    case StartStep::window:
      return fmt::format("its web view did not start within {} s", seconds);
  }
  return {};
}

[[noreturn]] void run_application(bool automation, std::span<const front_end::File> files) {
  process::allow_all_open_files();
  StartGuard guard(start_step_limit, fail_to_start);
  Runtime runtime;
  Application application;
  WindowOptions options;
  options.front_end = files;
  options.automation = automation;
  options.io = &runtime.context();
  // The hooks hold references to the locals of this function, which stay alive because it never
  // returns.
  WindowHooks hooks;
  hooks.step = [&guard](StartStep step) { guard.enter(unanswered(step)); };
  hooks.setup = [&](std::shared_ptr<ShellPort> shell, Opener& opener) {
    // From here on the start does only its own work.
    guard.done();
    return set_up(application, runtime, std::move(shell), opener);
  };
  hooks.on_exit = [&application]() {
    // The host is still null when the window ends before set-up, and `dir` may then be empty too,
    // so there is no endpoint of this process to clear.
    if (application.host) {
      config::clear_endpoint(application.dir);
    }
  };
  const auto status = window::run(options, std::move(hooks));
  if (!status) {
    fail_to_start(status.error());
  }
  end_process(*status);
}

}  // namespace

// Gives a setting's normal form, or nothing when it is not https, has no host, or carries a query
// or fragment. Scheme and host are lowercased and the path keeps its case: after the scheme,
// "Host.Example/Dir//" becomes "host.example/Dir".
std::optional<std::string> release_base(std::string_view setting) {
  const std::string trimmed = text::trim_white_space(setting);
  constexpr std::string_view scheme = "https://";
  if (trimmed.size() <= scheme.size() ||
      text::ascii_lower(std::string_view(trimmed).substr(0, scheme.size())) != scheme ||
      trimmed.find_first_of("?#") != std::string::npos) {
    return std::nullopt;
  }
  std::string rest = trimmed.substr(scheme.size());
  // Without a slash find() gives npos, and the minimum turns that into the whole rest as the host,
  // with an empty path.
  const auto path_start = std::min(rest.find('/'), rest.size());
  const std::string host = text::ascii_lower(std::string_view(rest).substr(0, path_start));
  if (host.empty() || host.find_first_of("@ \\") != std::string::npos) {
    return std::nullopt;
  }
  std::string path = rest.substr(path_start);
  while (path.ends_with('/')) {
    path.pop_back();
  }
  return std::string(scheme) + host + path;
}

Role role(int argc, const char* const* argv) {
  if (argc < 2) {
    return Role::application;
  }
  const std::string_view first = argv[1];
  if (first == "mcp") {
    return Role::bridge;
  }
  if (first == "apply-update") {
    return Role::apply_update;
  }
  return Role::application;
}

int main(int argc, char** argv, std::span<const front_end::File> front_end) {
  switch (role(argc, argv)) {
    case Role::bridge:
      if (auto bridged = bridge::run_stdio(); !bridged) {
        std::fprintf(stderr, "corvalen mcp: %s\n", bridged.error().message.c_str());
        return 1;
      }
      return 0;
    case Role::apply_update: {
      // This role is chosen only when argv[1] exists, so argv + 2 is never past argv + argc; with
      // nothing after the role the list is empty.
      const std::vector<std::string> rest(argv + 2, argv + argc);
      return update::apply_update(rest);
    }
    case Role::application:
      break;
  }
  const Options options = read_options(argc, argv);
  switch (options.ask) {
    case Options::Ask::help:
      std::fputs(usage().c_str(), stdout);
      return 0;
    case Options::Ask::version:
      std::fputs(version_text(Build::running()).c_str(), stdout);
      return 0;
    case Options::Ask::wrong:
      std::fprintf(stderr, "corvalen: unknown option %s\n\n%s", options.unknown.c_str(),
                   usage().c_str());
      return 2;
    case Options::Ask::window:
      break;
  }
  run_application(options.automation, front_end);
}

}  // namespace corvalen::entry
