// The official MCP TypeScript SDK client against the real server: the handshake, ping, the tool
// list and a tool call over Streamable HTTP with the bearer token.

#include <gtest/gtest.h>

#include "corvalen/process.hpp"
#include "corvalen/programs.hpp"
#include "server_fixture.hpp"

namespace corvalen {
namespace {

using SdkClientTest = testing::ServerTest;

TEST_F(SdkClientTest, CompletesTheHandshakeAndCallsTheServer) {
  const auto node = programs::find("CORVALEN_NODE", "node");
  ASSERT_TRUE(node.has_value()) << "node is installed by scripts/setup.sh";
  const std::filesystem::path folder = CORVALEN_SDK_CLIENT_DIR;
  ASSERT_TRUE(std::filesystem::exists(folder / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "scripts/setup.sh installs the SDK with npm ci in " << folder;
  process::Command command;
  command.program = *node;
  command.args = {(folder / "client.mjs").string()};
  command.working_folder = folder;
  command.environment = {{"CORVALEN_MCP_URL", server_->url()},
                         {"CORVALEN_MCP_TOKEN", testing::test_token}};
  const auto ran = process::run(command);
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_TRUE(ran->status.success()) << ran->status.describe() << "\n" << ran->error;
  EXPECT_EQ(ran->output, "sdk client: initialize, ping, tools/list and tools/call answered\n");
}

}  // namespace
}  // namespace corvalen
