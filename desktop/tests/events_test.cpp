#include "corvalen/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalen {
namespace {

TEST(WindowEvents, HaveTheWindowsNames) {
  std::vector<std::string> names;
  for (const WindowEvent event : window_event::all) {
    names.emplace_back(window_event::name(event));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"project-opened", "projects-changed", "fs-changed",
                                      "show-path", "export-progress", "mcp-status", "settings"}));
}

}  // namespace
}  // namespace corvalen
