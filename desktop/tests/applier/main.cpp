// The apply-update role as its own program, so that the tests run the applier as the separate
// process it is. SIGUSR1 gets a handler that does nothing, so that a test can interrupt the wait.

#include <signal.h>

#include <string>
#include <vector>

#include "corvalen/update/applier.hpp"

namespace {
void ignore(int) {}
}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = ignore;
  ::sigaction(SIGUSR1, &action, nullptr);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return corvalen::update::apply_update(arguments);
}
