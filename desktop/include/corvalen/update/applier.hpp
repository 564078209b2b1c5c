#pragma once

// The applier: the short-lived process that installs a downloaded update while the application
// is closed, notes the outcome in the update record and starts the application again.

#include <span>
#include <string>

namespace corvalen::update {

// The role `apply-update PID INSTALLER APP RECORD`, given the arguments after "apply-update" as
// the operating system gave them. Status 2, with nothing done, unless there are exactly four;
// otherwise 0, whatever became of the installer.
int apply_update(std::span<const std::string> arguments);

}  // namespace corvalen::update
