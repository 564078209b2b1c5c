/*
 * Turns the window role's arguments into an Options value and builds the texts that --help and
 * --version print. Nothing here prints or exits: the caller looks at `ask` and decides on the
 * stream and the exit status. The functions share no state, so each can be called on its own.
 */
#include "command_line.hpp"

#include <fmt/format.h>

// CORVALEN_VERSION is the project's version, a string literal the build defines for this source.

namespace corvalen::entry {

Options read_options(int argc, const char* const* argv) {
  Options options;
  // The scan stops at the first argument that settles the answer, so "--help --bogus" asks for
  // help, while "--bogus --help" is wrong with `unknown` set to "--bogus". Only --automation lets
  // the scan go on.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A lone "-" counts as a plain argument, whereas "--" falls through to the unknown options.
    if (!argument.starts_with('-') || argument == "-") {
      continue;
    }
    if (argument == "--automation") {
      options.automation = true;
    } else if (argument == "--help" || argument == "-h") {
      options.ask = Options::Ask::help;
      return options;
    } else if (argument == "--version") {
      options.ask = Options::Ask::version;
      return options;
    } else {
      options.ask = Options::Ask::wrong;
      options.unknown = argument;
      return options;
    }
  }
  return options;
}

std::string usage() {
  return "Usage: corvalen [--automation]\n"
         "       corvalen mcp\n"
         "       corvalen apply-update PROCESS_ID INSTALLER PROGRAM RECORD\n"
         "       corvalen --help | --version\n"
         "\n"
         "Corvalen shows the video projects that AI agents make for you in one window, and\n"
         "lets agents reach it through a local MCP server.\n"
         "\n"
         "Roles:\n"
         "  (none)         open the window and start its MCP server\n"
         "  mcp            the stdio MCP server an agent app starts: it forwards each JSON-RPC\n"
         "                 line to the running window's server, found through mcp.json in the\n"
         "                 configuration folder\n"
         "  apply-update   install a downloaded update; the program starts this role itself\n"
         "\n"
         "Options:\n"
         "  --automation   let WebKitGTK's WebDriver drive the window (for tests)\n"
         "  -h, --help     print this help and exit\n"
         "  --version      print the version and the build identity and exit\n"
         "\n"
         "Environment:\n"
         "  CORVALEN_CONFIG_DIR  the configuration folder; when unset or empty,\n"
         "                       $XDG_CONFIG_HOME/com.corvalen.studio, by default\n"
         "                       ~/.config/com.corvalen.studio\n";
}

std::string version_text(const Build& build) {
  std::string text = fmt::format("Corvalen {}\n", CORVALEN_VERSION);
  if (build.is_development()) {
    return text + "a development build (no commit recorded): it never updates itself\n";
  }
  // The commit is dereferenced without a check, which relies on is_development() having answered
  // true for a build that has none. The parts below are optional one by one, and a missing one
  // only leaves out its line.
  text += fmt::format("commit: {}\n", *build.commit);
  if (build.branch) {
    text += fmt::format("branch: {}\n", *build.branch);
  }
  if (build.run) {
    text += fmt::format("CI run: {}\n", *build.run);
  }
  if (build.built_at) {
    text += fmt::format("built: {}\n", *build.built_at);
  }
  return text;
}

}  // namespace corvalen::entry
