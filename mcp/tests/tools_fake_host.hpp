/*
 * Stands in for the application behind the tools. A test fills the public fields, makes its calls,
 * then reads the fields back: read_failure and save_failure turn the settings calls into errors,
 * while changes, updates and project_calls collect what was asked. A successful change is applied
 * to stored, so the next settings() call returns the result. The remaining calls do nothing,
 * return an empty list or fail with a fixed message. project() returns nothing until
 * open_empty_project has run.
 */
#pragma once

// A Host for the tool tests: settings held in memory (with failures on demand), an optional open
// project over a fresh temporary folder, and a record of what the tools asked of it.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "corvalen/host_interface.hpp"
#include "corvalen/json.hpp"
#include "corvalen/tools.hpp"

namespace corvalen::json {
// Failures show values as JSON text.
inline void PrintTo(const Value& value, std::ostream* out) {
  *out << to_string(value);
}
inline void PrintTo(const Object& object, std::ostream* out) {
  *out << to_string(Value(object));
}
}  // namespace corvalen::json

namespace corvalen::testing {

class FakeHost : public Host {
 public:
  FakeHost() = default;
  // Copying is off because the destructor deletes folder_: a copy going away would remove the
  // files under the other host.
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;
  ~FakeHost() override {
    if (folder_) {
      // With an error code, a failed removal is dropped instead of being thrown out of the
      // destructor.
      std::error_code ignored;
      std::filesystem::remove_all(*folder_, ignored);
    }
  }

  // Opens a project over a new empty temporary folder.
  void open_empty_project() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and pattern
    // holds the real path afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvalen-tools-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder");
    }
    // Stored before the project is opened, so the destructor still removes the folder when opening
    // fails and this throws.
    folder_ = pattern;
    auto opened = OpenProject::open(*folder_);
    if (!opened) {
      throw std::runtime_error("cannot open the temporary project");
    }
    open_ = *opened;
  }

  std::optional<OpenProject> project() override {
    ++project_calls;
    return open_;
  }
  std::vector<ProjectInfo> projects() override { return {}; }
  void projects_changed() override {}
  std::expected<void, std::string> mark_project(const std::string&, std::optional<bool>,
                                                std::optional<bool>) override {
    return std::unexpected(std::string("not in this test"));
  }
  std::expected<OpenProject, std::string> open_project(const std::string&, bool) override {
    return std::unexpected(std::string("not in this test"));
  }
  void show(const std::string&, const std::optional<std::string>&) override {}
  void show_full_screen(const std::string&) override {}
  void changed(const FsChanged&) override {}
  void export_progress(const std::string&, double) override {}

  std::expected<Settings, std::string> settings() override {
    if (read_failure) {
      return std::unexpected(*read_failure);
    }
    return stored;
  }
  std::expected<Settings, std::string> change_settings(const settings::Change& change) override {
    // Recorded before save_failure is looked at, so a test can see what was asked even when the
    // save fails; stored then keeps its old value.
    changes.push_back(change);
    if (save_failure) {
      return std::unexpected(*save_failure);
    }
    stored = settings::apply(stored, change);
    return stored;
  }
  std::expected<json::Value, std::string> update_app(const UpdateRequest& request) override {
    updates.push_back(request);
    return update_answer;
  }

  Settings stored{};
  std::optional<std::string> read_failure{};
  std::optional<std::string> save_failure{};
  std::vector<settings::Change> changes{};
  std::vector<UpdateRequest> updates{};
  std::expected<json::Value, std::string> update_answer = json::Value();
  int project_calls = 0;

 private:
  std::optional<std::filesystem::path> folder_{};
  std::optional<OpenProject> open_{};
};

// Throws on bad JSON and on JSON of another type, so a slip in a test's own text stops that test
// at once.
inline json::Object object_of(std::string_view text) {
  auto value = json::parse(text);
  if (!value || value->if_object() == nullptr) {
    throw std::runtime_error("not a JSON object: " + std::string(text));
  }
  return *value->if_object();
}

// A table row's refusal: the read failed with exactly this message.
template <typename T>
void expect_refused(const tools::ToolResult<T>& read, std::string_view message,
                    std::string_view given) {
  // error() may be read only when there is no value, so an accepted read is reported and left
  // here.
  if (read.has_value()) {
    ADD_FAILURE() << given << " was accepted";
    return;
  }
  EXPECT_EQ(read.error().message, message) << given;
}

}  // namespace corvalen::testing
