#pragma once

// The desktop role's own options and the texts of --help and --version. The other two roles are
// chosen by their first argument alone (`entry::role`) and read no options here.

#include <string>
#include <string_view>

#include "corvalen/update/build.hpp"

namespace corvalen::entry {

struct Options {
  enum class Ask { window, help, version, wrong };
  Ask ask = Ask::window;
  bool automation = false;
  std::string unknown{};  // the first option nobody knows, when `ask` is wrong
};

// Every argument after the program path. An argument that starts with "-" must be one of the
// options; any other argument is passed over, as it always was.
Options read_options(int argc, const char* const* argv);

// What --help prints: the roles, the options and the environment the program reads.
std::string usage();

// What --version prints: the product, its version and the identity of `build`.
std::string version_text(const Build& build);

}  // namespace corvalen::entry
