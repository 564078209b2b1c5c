// A link made in Settings leads the agent app to the program that made it, wherever that
// program keeps its configuration folder: each app's entry, read back from the file the link
// wrote, is started as the app starts it (HOME, PATH and the entry's env, nothing else) and asks
// the running server for its tools.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "corvalen/agents.hpp"
#include "corvalen/files.hpp"
#include "corvalen/json.hpp"
#include "corvalen/process.hpp"
#include "corvalen/programs.hpp"
#include "scoped_variable.hpp"
#include "server_fixture.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// The "corvalen" entry of the app's file as JSON text: command, args and env as the app reads
// them.
std::string entry_text(AgentApp app, const fs::path& config) {
  if (app == AgentApp::codex) {
    const toml::table document = toml::parse_file(config.string());
    const toml::table* entry = document.at_path("mcp_servers.corvalen").as_table();
    EXPECT_NE(entry, nullptr) << config;
    std::ostringstream out;
    out << toml::json_formatter{entry != nullptr ? *entry : toml::table{}};
    return out.str();
  }
  const auto text = files::read(config);
  const auto document = json::parse(text && *text ? **text : "");
  EXPECT_TRUE(document.has_value()) << config;
  const json::Value* servers =
      document && document->if_object() ? document->if_object()->find("mcpServers") : nullptr;
  const json::Value* entry =
      servers && servers->if_object() ? servers->if_object()->find("corvalen") : nullptr;
  EXPECT_NE(entry, nullptr) << config;
  return entry != nullptr ? json::to_string(*entry) : "{}";
}

// Runs the entry through the official SDK client in an environment of HOME and PATH alone.
process::Captured start_as_the_app(const fs::path& home, const std::string& entry) {
  const auto node = programs::find("CORVALEN_NODE", "node");
  EXPECT_TRUE(node.has_value()) << "node is installed by scripts/setup.sh";
  const char* path = ::getenv("PATH");
  process::Command command;
  command.program = "/usr/bin/env";
  command.args = {"-i",
                  "HOME=" + home.string(),
                  std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
                  node.value_or("node").string(),
                  (fs::path(CORVALEN_SDK_CLIENT_DIR) / "linked_client.mjs").string(),
                  entry};
  auto ran = process::run(command);
  EXPECT_TRUE(ran.has_value());
  return ran.value_or(process::Captured{});
}

std::string without_env(const std::string& entry) {
  json::Value value = json::parse(entry).value_or(json::Object{});
  if (json::Object* object = value.if_object()) {
    object->erase("env");
  }
  return json::to_string(value);
}

using LinkedAgentApps = testing::ServerTest;

TEST_F(LinkedAgentApps, EveryLinkedEntryReachesTheRunningProgram) {
  const testing::TempFolder home;
  const testing::TempFolder elsewhere;
  const struct {
    const char* name;
    std::optional<std::string> config_dir_variable;
    std::optional<std::string> xdg_config_home;
    fs::path dir;
  } cases[] = {
      {"a scratch folder", (elsewhere.path() / "scratch").string(), std::nullopt,
       elsewhere.path() / "scratch"},
      {"a non-default XDG_CONFIG_HOME", std::nullopt, (elsewhere.path() / "xdg").string(),
       elsewhere.path() / "xdg/com.corvalen.studio"},
      {"the default folder", std::nullopt, std::nullopt,
       home.path() / ".config/com.corvalen.studio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ScopedVariable home_variable("HOME", home.path().string());
    const testing::ScopedVariable config_variable("CORVALEN_CONFIG_DIR", c.config_dir_variable);
    const testing::ScopedVariable xdg_variable("XDG_CONFIG_HOME", c.xdg_config_home);
    const testing::ScopedVariable claude_variable("CLAUDE_CONFIG_DIR", std::nullopt);
    const testing::ScopedVariable codex_variable("CODEX_HOME", std::nullopt);
    // The running program's endpoint file, as its server task writes it.
    fs::create_directories(c.dir);
    std::ofstream(c.dir / "mcp.json")
        << R"({"url": ")" << server_->url() << R"(", "token": ")" << testing::test_token << "\"}";
    const bool needs_dir = c.dir != home.path() / ".config/com.corvalen.studio";

    const Places places = Places::from_env();
    for (const AgentApp app : agent_app::all) {
      SCOPED_TRACE(std::string(agents::display_name(app)));
      const auto linked = agents::link(places, app, CORVALEN_PROGRAM);
      ASSERT_TRUE(linked.has_value()) << linked.error();
      EXPECT_EQ(linked->link, LinkState::linked);
      const std::string entry = entry_text(app, linked->config);
      EXPECT_EQ(entry.find("CORVALEN_CONFIG_DIR") != std::string::npos, needs_dir) << entry;

      const process::Captured ran = start_as_the_app(home.path(), entry);
      EXPECT_TRUE(ran.status.success()) << entry << "\n" << ran.error;
      EXPECT_EQ(ran.output, "tools/list answered with 45 tools\n");
      if (needs_dir && app == AgentApp::claude_desktop) {
        // The entry as it was written before it named the folder finds no running program.
        const process::Captured lost = start_as_the_app(home.path(), without_env(entry));
        EXPECT_FALSE(lost.status.success());
        EXPECT_NE(lost.error.find("Corvalen is not running"), std::string::npos) << lost.error;
      }
    }
    fs::remove(c.dir / "mcp.json");
  }
}

}  // namespace
}  // namespace corvalen
