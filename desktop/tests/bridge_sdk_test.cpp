// `corvalen mcp` as agent apps start it: the official SDK client's stdio transport runs the real
// program, which relays to a real server through the endpoint file; and with no app running the
// bridge answers for itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvalen/process.hpp"
#include "corvalen/programs.hpp"
#include "server_fixture.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

process::Captured stdio_client(const fs::path& config, const std::string& expect) {
  const auto node = programs::find("CORVALEN_NODE", "node");
  EXPECT_TRUE(node.has_value()) << "node is installed by scripts/setup.sh";
  const fs::path folder = CORVALEN_SDK_CLIENT_DIR;
  process::Command command;
  command.program = node.value_or("node");
  command.args = {(folder / "stdio_client.mjs").string()};
  command.working_folder = folder;
  command.environment = {{"CORVALEN_PROGRAM", CORVALEN_PROGRAM},
                         {"CORVALEN_CONFIG_DIR", config.string()},
                         {"CORVALEN_EXPECT", expect}};
  auto ran = process::run(command);
  EXPECT_TRUE(ran.has_value());
  return ran.value_or(process::Captured{});
}

using StdioBridge = testing::ServerTest;

TEST_F(StdioBridge, AnSdkClientReachesTheRunningAppThroughIt) {
  const testing::TempFolder config;
  std::ofstream(config.path() / "mcp.json")
      << R"({"url": ")" << server_->url() << R"(", "token": ")" << testing::test_token << "\"}";
  const process::Captured ran = stdio_client(config.path(), "running");
  EXPECT_TRUE(ran.status.success()) << ran.status.describe() << "\n" << ran.error;
  EXPECT_EQ(ran.output, "stdio client: initialize, ping, tools/list and tools/call answered\n");
}

TEST(StdioBridgeAlone, AnswersForItselfWhenTheAppIsNotRunning) {
  const testing::TempFolder config;
  const process::Captured ran = stdio_client(config.path(), "stopped");
  EXPECT_TRUE(ran.status.success()) << ran.status.describe() << "\n" << ran.error;
  EXPECT_EQ(ran.output, "stdio client: not running answered\n");
}

}  // namespace
}  // namespace corvalen
