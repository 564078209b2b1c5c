#pragma once

// An AppHost over a fresh configuration folder (CORVALEN_CONFIG_DIR points there while the test
// runs), a recording window and a watcher factory that counts the watchers it made, with helpers
// to make real project folders on disk.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/app_host.hpp"
#include "corvalen/page_list.hpp"
#include "recording_shell.hpp"
#include "scoped_variable.hpp"
#include "temp_folder.hpp"

namespace corvalen::testing {

// Counts the watchers alive, so a test sees the old one stop when the next project opens.
struct WatchLog {
  std::atomic<int> alive{0};
  std::vector<std::filesystem::path> started;
  bool fail = false;
};

class CountedWatch final : public FolderWatch {
 public:
  explicit CountedWatch(std::shared_ptr<WatchLog> log) : log_(std::move(log)) { ++log_->alive; }
  ~CountedWatch() override { --log_->alive; }

 private:
  std::shared_ptr<WatchLog> log_;
};

class AppFixture : public ::testing::Test {
 protected:
  AppFixture()
      : config_variable_("CORVALEN_CONFIG_DIR", config_.path().string()),
        shell_(std::make_shared<RecordingShell>()),
        watches_(std::make_shared<WatchLog>()),
        app_(std::make_shared<AppHost>(AppHost::Setup{
            .dir = config_.path(),
            .shell = shell_,
            .start_watch = [log = watches_](
                               const std::filesystem::path& root,
                               const std::shared_ptr<ShellPort>&) -> std::unique_ptr<FolderWatch> {
              if (log->fail) {
                return nullptr;
              }
              log->started.push_back(root);
              return std::make_unique<CountedWatch>(log);
            }})) {}

  [[nodiscard]] const std::filesystem::path& dir() const { return config_.path(); }
  [[nodiscard]] std::string projects_file() const { return file_text(dir() / "projects.json"); }

  // A project folder named `name` in a fresh place, holding one page with `text`.
  std::filesystem::path project(std::string_view name, std::string_view text = "# Plan\n") {
    const std::filesystem::path root = places_.path() / name;
    std::filesystem::create_directories(root / "corvalen");
    put_file(root / "corvalen" / "overview.md", std::string(text));
    return root;
  }

  // Whether any page of the open project at `root` carries a change mark.
  bool has_change_marks(const std::filesystem::path& root) {
    auto opened = app_->open_elsewhere(root.string());
    EXPECT_TRUE(opened.has_value());
    auto pages = opened->project->pages();
    EXPECT_TRUE(pages.has_value());
    for (const auto& page : pages->pages) {
      if (page.updated) {
        return true;
      }
    }
    return false;
  }

  TempFolder config_;
  TempFolder places_;
  ScopedVariable config_variable_;
  std::shared_ptr<RecordingShell> shell_;
  std::shared_ptr<WatchLog> watches_;
  std::shared_ptr<AppHost> app_;
};

// The text projects.json holds for these roots.
inline std::string roots_file(const std::vector<std::string>& roots) {
  if (roots.empty()) {
    return "[]";
  }
  std::string text = "[\n";
  for (const std::string& root : roots) {
    text += "  \"" + root + "\"";
    text += &root == &roots.back() ? "\n" : ",\n";
  }
  return text + "]";
}

}  // namespace corvalen::testing
