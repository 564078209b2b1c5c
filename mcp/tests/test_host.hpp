#pragma once

// A Host for tests of the MCP side that need no application: no project is open, no project is
// known, settings are all off, and every call is counted.

#include <atomic>
#include <string>
#include <utility>

#include "corvalen/host_interface.hpp"

namespace corvalen::testing {

class TestHost : public Host {
 public:
  std::optional<OpenProject> project() override {
    ++calls;
    return std::nullopt;
  }
  std::vector<ProjectInfo> projects() override {
    ++calls;
    return {};
  }
  void projects_changed() override { ++calls; }
  std::expected<void, std::string> mark_project(const std::string& path, std::optional<bool>,
                                                std::optional<bool>) override {
    ++calls;
    return std::unexpected(path + " is not in the project list");
  }
  std::expected<OpenProject, std::string> open_project(const std::string& path, bool) override {
    ++calls;
    return std::unexpected("cannot open " + path + ": no application in tests");
  }
  void show(const std::string&, const std::optional<std::string>&) override { ++calls; }
  void show_full_screen(const std::string&) override { ++calls; }
  void changed(const FsChanged&) override { ++calls; }
  void export_progress(const std::string&, double) override { ++calls; }
  std::expected<Settings, std::string> settings() override {
    ++calls;
    return Settings{};
  }
  std::expected<Settings, std::string> change_settings(const settings::Change&) override {
    ++calls;
    return Settings{};
  }
  std::expected<json::Value, std::string> update_app(const UpdateRequest&) override {
    ++calls;
    return std::unexpected("no updates in tests");
  }

  std::atomic<int> calls{0};
};

// The test host with one project open.
class OpenHost : public TestHost {
 public:
  explicit OpenHost(OpenProject open) : open_(std::move(open)) {}
  std::optional<OpenProject> project() override { return open_; }

 private:
  OpenProject open_;
};

}  // namespace corvalen::testing
