#include "corvalen/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "corvalen/window.hpp"

namespace corvalen::entry {

namespace {

// Ends the process without unwinding: command and server threads may still be running, and
// nothing of theirs needs to outlive the exit handler.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

bool asks_for_automation(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") {
      return true;
    }
  }
  return false;
}

[[noreturn]] void run_application(bool automation, std::span<const front_end::File> files) {
  WindowOptions options;
  options.front_end = files;
  options.automation = automation;
  WindowHooks hooks;
  hooks.setup = [](ShellPort&, Opener&) -> std::shared_ptr<CommandHandler> {
    sweep_update_folders(std::filesystem::temp_directory_path(), std::chrono::system_clock::now());
    return nullptr;
  };
  const auto status = window::run(options, std::move(hooks));
  if (!status) {
    std::fprintf(stderr, "the Corvalen window failed to start: %s\n", status.error().c_str());
    end_process(1);
  }
  end_process(*status);
}

}  // namespace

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
      std::fputs("corvalen mcp: the stdio bridge is not built into this program yet\n", stderr);
      return 1;
    case Role::apply_update:
      std::fputs("corvalen apply-update: the update applier is not built into this program yet\n",
                 stderr);
      return 1;
    case Role::application:
      break;
  }
  run_application(asks_for_automation(argc, argv), front_end);
}

}  // namespace corvalen::entry
