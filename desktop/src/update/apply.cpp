#include <time.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvalen/process.hpp"
#include "corvalen/text.hpp"
#include "corvalen/update/applier.hpp"
#include "corvalen/update/record.hpp"

namespace corvalen::update {

namespace {

// The application quits two seconds after starting the applier; this leaves it time to go.
constexpr time_t wait_seconds = 4;

// A signal handler may cut the sleep short; the rest is slept all the same.
void sleep_for(time_t seconds) {
  timespec left{seconds, 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool is_process_id(const std::string& argument) {
  const auto n = text::unsigned_decimal(argument);
  return n && *n <= UINT32_MAX;
}

// How the installer went: the operating system's refusal to start it, or its exit code when it
// exited (none when a signal ended it or its end could not be learnt).
struct Outcome {
  std::optional<std::string> not_started{};
  std::optional<int> exit_code{};
};

// The installer and the application share our standard streams.
process::Command inheriting(const std::filesystem::path& program, std::vector<std::string> args) {
  process::Command command;
  command.program = program;
  command.args = std::move(args);
  command.input = process::Input::Inherit;
  command.output = process::Output::Inherit;
  command.error = process::Output::Inherit;
  return command;
}

Outcome install(const std::filesystem::path& installer) {
  auto child = process::spawn(inheriting(installer, {"/S", "/UPDATE"}));
  if (!child) {
    return {.not_started = std::move(child.error().message)};
  }
  auto status = child->wait();
  return {.exit_code = status ? status->code() : std::nullopt};
}

void note(const std::filesystem::path& path, const Outcome& outcome) {
  auto record = Record::read(path);
  if (!record) {
    return;
  }
  if (outcome.not_started) {
    record->fail(fmt::format("the installer did not start: {}", *outcome.not_started));
  } else {
    // The next start of the application decides whether the install took.
    record->status = record::Status::installing;
    record->installer_exit = outcome.exit_code;
    record->error.reset();
    record->finished_at = timestamp_now();
  }
  (void)record->write(path);
}

void relaunch(const std::filesystem::path& app) {
  auto child = process::spawn(inheriting(app, {}));
  if (child) {
    (void)child->detach();
  }
}

}  // namespace

int apply_update(std::span<const std::string> arguments) {
  if (arguments.size() != 4) {
    return 2;
  }
  if (is_process_id(arguments[0])) {
    sleep_for(wait_seconds);
  }
  note(arguments[3], install(arguments[1]));
  relaunch(arguments[2]);
  return 0;
}

}  // namespace corvalen::update
