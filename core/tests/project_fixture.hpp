#pragma once

// A project over a fresh temporary folder, with its baseline files in a fresh temporary
// configuration folder (CORVALEN_CONFIG_DIR points there while the test runs).

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "corvalen/open_project.hpp"
#include "temp_folder.hpp"

namespace corvalen::testing {

class ProjectFixture : public ::testing::Test {
 protected:
  ProjectFixture() {
    ::setenv("CORVALEN_CONFIG_DIR", config_.path().c_str(), 1);
    open_ = OpenProject::open_keeping_reviews(folder_.path(), reviews_folder()).value();
  }
  ~ProjectFixture() override { ::unsetenv("CORVALEN_CONFIG_DIR"); }

  [[nodiscard]] Project& project() const { return *open_.project; }
  [[nodiscard]] std::filesystem::path reviews_folder() const { return config_.path() / "reviews"; }
  [[nodiscard]] std::filesystem::path on_disk(std::string_view path) const {
    return folder_.path() / path;
  }

  // Writes a file (and its folders) behind the project's back.
  void put(std::string_view path, std::string_view bytes = "") const {
    const auto target = on_disk(path);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << bytes;
  }
  void folder(std::string_view path) const { std::filesystem::create_directories(on_disk(path)); }
  void timeline(std::string_view path) const {
    put(std::string(path) + "/metadata.json", R"({"type":"timeline","version":4,"scenes":[]})");
  }

  [[nodiscard]] std::string content(std::string_view path) const {
    std::ifstream in(on_disk(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Every item of the project folder: files with their content, folders as "/".
  [[nodiscard]] std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> items;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder_.path())) {
      const std::string path = std::filesystem::relative(item.path(), folder_.path()).string();
      items[path] = item.is_directory() ? "/" : content(path);
    }
    return items;
  }

  TempFolder folder_;
  TempFolder config_;
  OpenProject open_;
};

}  // namespace corvalen::testing
