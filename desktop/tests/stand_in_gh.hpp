#pragma once

// A stand-in for the GitHub command-line client: a small shell script that records the argument
// vector of every call and answers from canned output, so the CI channel is exercised as a real
// child process without the network. Each call is known by its first words ("run view",
// "run list", "run download", "workflow run", "api -X" for a comparison, "api" otherwise); for
// each the test sets standard output, standard error and the exit status. "run download" also
// copies the test's artifact folder to the folder after "-D".

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace corvalen::testing {

class StandInGh {
 public:
  StandInGh() {
    std::filesystem::create_directories(artifact());
    put_file(program(), R"sh(#!/bin/sh
here="$(dirname "$0")"
for argument in "$@"; do printf '%s\037' "$argument" >> "$here/calls"; done
printf '\n' >> "$here/calls"
case "$1 $2" in
  "run view") call=view ;;
  "run list") call=list ;;
  "run download") call=download ;;
  "workflow run") call=build ;;
  "api -X") call=compare ;;
  *) call=workflow ;;
esac
if [ -f "$here/$call.err" ]; then cat "$here/$call.err" >&2; fi
if [ -f "$here/$call.out" ]; then cat "$here/$call.out"; fi
status=0
if [ -f "$here/$call.status" ]; then status="$(cat "$here/$call.status")"; fi
if [ "$call" = download ] && [ "$status" = 0 ]; then cp -R "$here/artifact/." "$9"; fi
exit "$status"
)sh");
    ::chmod(program().c_str(), 0755);
  }

  [[nodiscard]] std::filesystem::path program() const { return folder_.path() / "gh"; }
  // What "run download" delivers.
  [[nodiscard]] std::filesystem::path artifact() const { return folder_.path() / "artifact"; }

  // The answer to the calls named `call`: view, list, download, build, compare or workflow.
  void answer(const std::string& call, const std::string& output, int status = 0,
              const std::string& error = "") const {
    put_file(folder_.path() / (call + ".out"), output);
    put_file(folder_.path() / (call + ".err"), error);
    put_file(folder_.path() / (call + ".status"), std::to_string(status));
  }

  // The argument vectors of the calls so far, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(file_text(folder_.path() / "calls"));
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> arguments;
      std::string argument;
      std::istringstream parts(line);
      while (std::getline(parts, argument, '\037')) {
        arguments.push_back(argument);
      }
      out.push_back(std::move(arguments));
    }
    return out;
  }

 private:
  TempFolder folder_;
};

}  // namespace corvalen::testing
