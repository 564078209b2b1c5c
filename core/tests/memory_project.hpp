#pragma once

// A project over a fresh memory store, with both baseline sets in memory, and a look at every
// file in it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "corvalen/paths.hpp"
#include "corvalen/project.hpp"
#include "corvalen/store.hpp"

namespace corvalen::testing {

class MemoryProject {
 public:
  explicit MemoryProject(std::string name = "Film")
      : store_(std::make_shared<MemoryStore>()), project_(store_, std::move(name)) {}

  [[nodiscard]] Project& project() { return project_; }
  [[nodiscard]] MemoryStore& store() { return *store_; }

  // Writes a file (and its folders) behind the project's back.
  void put(std::string_view path, std::string_view bytes = "") {
    ASSERT_TRUE(store_->write(path, bytes).has_value()) << path;
  }
  void folder(std::string_view path) { ASSERT_TRUE(store_->create_dir_all(path).has_value()); }

  [[nodiscard]] std::string content(std::string_view path) const {
    auto bytes = store_->read(path);
    return bytes ? *bytes : std::string("<unreadable>");
  }

  // Every item: files with their content, folders as "/".
  [[nodiscard]] std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> items;
    add(items, "");
    return items;
  }

 private:
  void add(std::map<std::string, std::string>& items, const std::string& folder) const {
    auto entries = store_->read_dir(folder);
    if (!entries) {
      return;
    }
    for (const DirEntry& entry : *entries) {
      const std::string path = paths::join(folder, entry.name);
      if (entry.is_file) {
        items[path] = content(path);
      } else {
        items[path] = "/";
        add(items, path);
      }
    }
  }

  std::shared_ptr<MemoryStore> store_;
  Project project_;
};

// A timeline file of version 4 with one scene whose one part has two options, the first chosen.
inline std::string timeline_file(std::string_view id = "timeline-00000001",
                                 std::string_view duration = "4.0",
                                 std::string_view selected = "option-1") {
  std::string text = R"({"type": "timeline", "version": 4, "id": ")";
  text += id;
  text += R"(", "scenes": [{"id": "scene-1", "duration": )";
  text += duration;
  text += R"(, "parts": [{"id": "part-1", "name": "Video", "options": [{"id": "option-1",
    "path": "a.mp4"}, {"id": "option-2", "path": "b.mp4"}], "selectedOptionId": ")";
  text += selected;
  text += R"("}]}]})";
  return text;
}

}  // namespace corvalen::testing
