#pragma once

// Tool calls on a real temporary project through the whole dispatch: the answer of a success,
// the message of a refusal, and the project's files as they are on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/tools.hpp"
#include "tools_fake_host.hpp"

namespace corvalen::testing {

class ToolTest : public ::testing::Test {
 protected:
  // With a project over a new empty folder open, or none.
  explicit ToolTest(bool open = true) {
    if (open) {
      host_->open_empty_project();
    }
  }

  // The answer of a call that must succeed: its structured content when the answer is an
  // object, and in any case the answer its text shows.
  json::Value ok(std::string_view name, std::string_view arguments = "{}") {
    return ok(name, object_of(arguments));
  }
  json::Value ok(std::string_view name, const json::Object& arguments) {
    const json::Value result = tools::call(host_, name, arguments);
    const json::Object& out = *result.if_object();
    const std::string text = text_of(out);
    if (*out.find("isError") != json::Value(false)) {
      ADD_FAILURE() << name << " failed: " << text;
      return {};
    }
    auto answer = json::parse(text);
    EXPECT_TRUE(answer.has_value()) << text;
    if (const json::Value* structured = out.find("structuredContent")) {
      EXPECT_EQ(*structured, *answer);
    }
    return answer.value_or(json::Value());
  }

  // The message of a call that must fail.
  std::string refused(std::string_view name, std::string_view arguments = "{}") {
    return refused(name, object_of(arguments));
  }
  std::string refused(std::string_view name, const json::Object& arguments) {
    const json::Value result = tools::call(host_, name, arguments);
    const json::Object& out = *result.if_object();
    const std::string text = text_of(out);
    EXPECT_EQ(*out.find("isError"), json::Value(true)) << name << " answered " << text;
    EXPECT_EQ(out.find("structuredContent"), nullptr);
    return text;
  }

  // The text of a result's one content element.
  static std::string text_of(const json::Object& result) {
    return *(*result.find("content")->if_array())[0].if_object()->find("text")->if_string();
  }

  [[nodiscard]] Project& project() const { return host_->opened(); }
  [[nodiscard]] std::filesystem::path on_disk(std::string_view path) const {
    return host_->root() / path;
  }

  // Writes a file (and its folders) behind the project's back.
  void put(std::string_view path, std::string_view bytes = "") const {
    const auto target = on_disk(path);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << bytes;
  }
  [[nodiscard]] std::string content(std::string_view path) const {
    std::ifstream in(on_disk(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every item of the project folder: files with their content, folders as "/".
  [[nodiscard]] std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> items;
    for (const auto& item : std::filesystem::recursive_directory_iterator(host_->root())) {
      const std::string path = std::filesystem::relative(item.path(), host_->root()).string();
      items[path] = item.is_directory() ? "/" : content(path);
    }
    return items;
  }

  // The change reports so far, then none.
  std::vector<std::vector<std::string>> reports() { return std::exchange(host_->reported, {}); }

  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
};

// A JSON text that the test writes.
inline json::Value value_of(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    throw std::runtime_error("not JSON: " + std::string(text));
  }
  return *value;
}

// A member of an answer object.
inline const json::Value& at(const json::Value& value, std::string_view key) {
  static const json::Value none;
  const json::Object* o = value.if_object();
  const json::Value* found = o != nullptr ? o->find(key) : nullptr;
  if (found == nullptr) {
    ADD_FAILURE() << "no \"" << key << "\" in " << json::to_string(value);
    return none;
  }
  return *found;
}

inline std::string text_at(const json::Value& value, std::string_view key) {
  const std::string* s = at(value, key).if_string();
  return s != nullptr ? *s : std::string();
}

}  // namespace corvalen::testing
