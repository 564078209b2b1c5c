/*
 * Checks how a Claude Code, Claude Desktop or Codex settings file is judged and how an entry named
 * corvalen is written into it. The fixtures point Places at a temporary home folder, so a test
 * writes a settings file there, asks for its state or links it, and compares the resulting bytes.
 * State and link are tested against each other: what link writes must afterwards read as linked
 * for the same program and configuration folder. The Codex edits are also tested on plain strings
 * through link_toml and toml_state, with no file involved. Expected texts are exact, so a change
 * in spacing, key order or line ends of the output fails here.
 */
#include "corvalen/agents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// The expected texts below spell this path out again, as does the default of linked_entry, so a
// new value has to be changed in those places too.
constexpr std::string_view program = "/opt/corvalen/bin/corvalen";

// GoogleTest builds a new fixture object for each test, so no test sees the settings files of
// another.
class AgentApps : public ::testing::Test {
 protected:
  void SetUp() override {
    places_.home = home_.path();
    // Claude Desktop's file is looked up below this folder, which makes it
    // .config/Claude/claude_desktop_config.json in the temporary home.
    places_.application_support = home_.path() / ".config";
  }

  // Replaces the whole file and makes its parent folders first. Binary mode keeps the bytes as
  // given, which the comparisons of exact text rely on.
  void put(const fs::path& relative, const std::string& text) {
    const fs::path path = home_.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that can't be opened gives an empty string, so an empty result doesn't tell a missing
  // file from an empty one.
  [[nodiscard]] std::string content(const fs::path& relative) const {
    std::ifstream file(home_.path() / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }
  // Reads places_ and the file anew at each call, so a test may change either between two calls.
  AgentSetup state(AgentApp app) { return agents::setup(places_, app, program); }

  testing::TempFolder home_;
  Places places_;
};

// The name is pasted between the quotes without escaping, so it must hold no quote or backslash.
// For "/other" the result is {"command": "/other", "args": ["mcp"]}.
std::string linked_entry(std::string_view name = "/opt/corvalen/bin/corvalen") {
  return std::string(R"({"command": ")") + std::string(name) + R"(", "args": ["mcp"]})";
}

// An entry is linked when its command is the program and its args are exactly ["mcp"]; a type or
// an unrelated env variable doesn't matter. Entries under "projects" count as well: one that leads
// to "/other" turns a good top-level entry into elsewhere, and a good one there without a
// top-level entry is still elsewhere.
TEST_F(AgentApps, ClaudeCodeStatesFollowTheFile) {
  struct Case {
    std::string file;  // empty: no file at all
    LinkState link;
    // Only the start is compared, because the message for a file that isn't an object goes on with
    // a detail after the parenthesis.
    std::string error_start;
  };
  const std::string linked = linked_entry();
  // A file of white space and a null mcpServers count as missing, since there is nothing to lose
  // by linking, while a list in either place is unreadable. In the last case "corvalen" is only
  // the text of a note and must not be taken for an entry.
  const Case cases[] = {
      {"", LinkState::missing, ""},
      {"  \n", LinkState::missing, ""},
      {"[]", LinkState::unreadable, "it isn't a JSON object ("},
      {"{\"mcpServers\": null}", LinkState::missing, ""},
      {"{\"mcpServers\": []}", LinkState::unreadable, "its mcpServers isn't an object"},
      {R"({"mcpServers": {"corvalen": {"type": "x", "env": {"A": "1"}, "command": ")" +
           std::string(program) + R"(", "args": ["mcp"]}}})",
       LinkState::linked, ""},
      {R"({"mcpServers": {"corvalen": {"command": ")" + std::string(program) +
           R"(", "args": ["mcp", "x"]}}})",
       LinkState::elsewhere, ""},
      {R"({"mcpServers": {"corvalen": )" + linked_entry("/other") + "}}", LinkState::elsewhere, ""},
      {R"({"mcpServers": {"corvalen": {"command": ")" + std::string(program) + "\"}}}",
       LinkState::elsewhere, ""},
      {R"({"mcpServers": {"corvalen": )" + linked + R"(}, "projects": {"/p": {"mcpServers":
        {"corvalen": )" +
           linked_entry("/other") + "}}}}",
       LinkState::elsewhere, ""},
      {R"({"projects": {"/p": {"mcpServers": {"corvalen": )" + linked + "}}}}",
       LinkState::elsewhere, ""},
      {R"({"projects": {"/p": {"note": "corvalen", "mcpServers": {}}}})", LinkState::missing, ""},
  };
  for (const Case& c : cases) {
    // The file of the previous case has to go, or the case without a file would read it. Removing
    // a file that isn't there is no error, which the first round needs.
    fs::remove(home_.path() / ".claude.json");
    if (!c.file.empty()) {
      put(".claude.json", c.file);
    }
    const AgentSetup found = state(AgentApp::claude_code);
    EXPECT_EQ(found.link, c.link) << c.file;
    // The path is reported even when the file is missing or unreadable.
    EXPECT_EQ(found.config, (home_.path() / ".claude.json").string());
    if (c.error_start.empty()) {
      EXPECT_FALSE(found.error.has_value()) << c.file;
    } else {
      // Without an error the fallback is an empty string, which doesn't start with the expected
      // words, so the check fails instead of reading an empty optional.
      EXPECT_TRUE(found.error.value_or("").starts_with(c.error_start)) << found.error.value_or("");
    }
  }
}

// The .claude folder alone makes Claude Code count as installed, with no settings file needed. The
// second half covers Places with no home folder.
TEST_F(AgentApps, InstalledAndHomelessPlaces) {
  EXPECT_FALSE(state(AgentApp::claude_code).installed);
  fs::create_directory(home_.path() / ".claude");
  EXPECT_TRUE(state(AgentApp::claude_code).installed);
  EXPECT_EQ(state(AgentApp::claude_desktop).config,
            (home_.path() / ".config/Claude/claude_desktop_config.json").string());

  Places homeless;
  for (const AgentApp app : agent_app::all) {
    const AgentSetup found = agents::setup(homeless, app, program);
    EXPECT_EQ(found.link, LinkState::unreadable);
    EXPECT_EQ(found.error, "this computer has no home folder");
  }
  // Codex can be found through its own folder without a home. The folder doesn't exist here, so
  // the state is missing rather than unreadable.
  homeless.codex = home_.path() / "codex";
  EXPECT_EQ(agents::setup(homeless, AgentApp::codex, program).link, LinkState::missing);
  // Linking reports the same reason as the state, with the app's name put before it.
  EXPECT_EQ(agents::link(Places{}, AgentApp::claude_desktop, program).error(),
            "Claude Desktop's settings can't be found: this computer has no home folder");
}

// An inline table is read like a section. An mcp_servers of the wrong type makes the file
// unreadable, but a wrong value for corvalen itself, such as 3, is merely elsewhere, because
// linking can replace it.
TEST_F(AgentApps, CodexStatesFollowTheFile) {
  struct Case {
    std::string file;
    LinkState link;
    std::string error;
  };
  const Case cases[] = {
      {"", LinkState::missing, ""},
      {"mcp_servers = \"x\"\n", LinkState::unreadable, "its mcp_servers isn't a table"},
      {"[[mcp_servers]]\nname = 1\n", LinkState::unreadable, "its mcp_servers isn't a table"},
      {"mcp_servers = { corvalen = { command = \"" + std::string(program) +
           "\", args = [\"mcp\"] } }\n",
       LinkState::linked, ""},
      {"[mcp_servers.corvalen]\ncommand = \"/x\"\nargs = [\"mcp\"]\n", LinkState::elsewhere, ""},
      {"[mcp_servers]\ncorvalen = 3\n", LinkState::elsewhere, ""},
  };
  for (const Case& c : cases) {
    // An empty text is written as an empty file here, unlike in the Claude Code cases, where it
    // stands for no file.
    put(".codex/config.toml", c.file);
    const AgentSetup found = state(AgentApp::codex);
    EXPECT_EQ(found.link, c.link) << c.file;
    EXPECT_EQ(found.error.value_or(""), c.error) << c.file;
  }
  // Kept out of the table because the parser's own detail follows the parenthesis, so only the
  // start can be compared.
  put(".codex/config.toml", "a = = 1\n");
  EXPECT_TRUE(state(AgentApp::codex).error.value_or("").starts_with("it isn't TOML ("));
}

// The new file has two spaces of indent, keys in byte order (args, command, type) and a line end
// after the last brace.
TEST_F(AgentApps, LinkingANewClaudeCodeFile) {
  const auto linked = agents::link(places_, AgentApp::claude_code, program);
  ASSERT_TRUE(linked.has_value()) << linked.error();
  EXPECT_EQ(linked->link, LinkState::linked);
  EXPECT_EQ(content(".claude.json"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"corvalen\": {\n"
            "      \"args\": [\n"
            "        \"mcp\"\n"
            "      ],\n"
            "      \"command\": \"/opt/corvalen/bin/corvalen\",\n"
            "      \"type\": \"stdio\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  // The mask drops bits outside the nine for owner, group and others. What remains must be exactly
  // read and write for the owner, so group and others get nothing.
  EXPECT_EQ(fs::status(home_.path() / ".claude.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AgentApps, LinkingKeepsEveryOtherMemberAsWritten) {
  put(".claude.json",
      "{\"numUps\":1.50 , \"big\":1e2,\"text\":\"caf\\u00e9 \\\"q\\\"\",\n"
      "  \"mcpServers\" : {\"other\":{ \"command\" :\"x\" },\n"
      "   \"corvalen\": {\"url\": \"http://x\", \"headers\": {}, \"env\": {\"K\": \"v\"}}},\n"
      "\"projects\": {\"/a\": {\"allowed\":[ 1,2 ]},\n"
      "  \"/b\": {\"mcpServers\": {\"corvalen\": {\"command\": \"/old\"}}, \"x\":  true},\n"
      "  \"/c\": {\"note\": \"corvalen\"}},\n"
      "\"dup\": 1, \"last\": {}, \"dup\": 2}");
  ASSERT_TRUE(agents::link(places_, AgentApp::claude_code, program).has_value());
  EXPECT_EQ(content(".claude.json"),
            "{\n"
            "  \"numUps\": 1.50,\n"
            "  \"big\": 1e2,\n"
            "  \"text\": \"caf\\u00e9 \\\"q\\\"\",\n"
            "  \"mcpServers\": {\n"
            "    \"other\": { \"command\" :\"x\" },\n"
            "    \"corvalen\": {\n"
            "      \"args\": [\n"
            "        \"mcp\"\n"
            "      ],\n"
            "      \"command\": \"/opt/corvalen/bin/corvalen\",\n"
            "      \"env\": {\n"
            "        \"K\": \"v\"\n"
            "      },\n"
            "      \"type\": \"stdio\"\n"
            "    }\n"
            "  },\n"
            "  \"projects\": {\n"
            "    \"/a\": {\"allowed\":[ 1,2 ]},\n"
            "    \"/b\": {\n"
            "      \"mcpServers\": {\n"
            "        \"corvalen\": {\n"
            "          \"args\": [\n"
            "            \"mcp\"\n"
            "          ],\n"
            "          \"command\": \"/opt/corvalen/bin/corvalen\",\n"
            "          \"type\": \"stdio\"\n"
            "        }\n"
            "      },\n"
            "      \"x\": true\n"
            "    },\n"
            "    \"/c\": {\"note\": \"corvalen\"}\n"
            "  },\n"
            "  \"dup\": 2,\n"
            "  \"last\": {}\n"
            "}\n");
  // This also depends on the entry in project /b having been rewritten, since one left at "/old"
  // would make the state elsewhere.
  EXPECT_EQ(state(AgentApp::claude_code).link, LinkState::linked);
}

// The type key is written for Claude Code only. The second half checks that a refused link leaves
// the file byte for byte as it was.
TEST_F(AgentApps, ClaudeDesktopGetsNoTypeAndRefusalsWriteNothing) {
  put(".config/Claude/claude_desktop_config.json", "{\"mcpServers\": {}}");
  ASSERT_TRUE(agents::link(places_, AgentApp::claude_desktop, program).has_value());
  EXPECT_EQ(content(".config/Claude/claude_desktop_config.json").find("\"type\""),
            std::string::npos);

  const std::string file = home_.path() / ".claude.json";
  // The three texts fail for different reasons: mcpServers isn't an object, the root isn't an
  // object, and a lone byte e9 isn't valid UTF-8.
  for (const std::string& text : {std::string("{\"mcpServers\": \"x\"}"), std::string("[1]"),
                                  std::string("{\"a\": \"caf\xe9\"}")}) {
    put(".claude.json", text);
    const auto refused = agents::link(places_, AgentApp::claude_code, program);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(
        refused.error().starts_with("Claude Code's settings at " + file + " were left alone: "))
        << refused.error();
    EXPECT_EQ(content(".claude.json"), text);
  }
}

// Writing a new file over the path would turn the link into a plain file and leave the user's real
// settings unchanged, so both the link and its target are checked.
TEST_F(AgentApps, ALinkedConfigurationFileStaysALink) {
  put("dotfiles/claude.json", "{}");
  // A relative target is resolved from the folder that holds the link, here the home folder, so it
  // reaches the file written above.
  fs::create_symlink("dotfiles/claude.json", home_.path() / ".claude.json");
  ASSERT_TRUE(agents::link(places_, AgentApp::claude_code, program).has_value());
  EXPECT_TRUE(fs::is_symlink(home_.path() / ".claude.json"));
  EXPECT_NE(content("dotfiles/claude.json").find("corvalen"), std::string::npos);
}

// A new section goes after the last mcp_servers section, before [tui] in the third case, or to the
// end when there is none. In an existing entry, command and args are replaced where they stand and
// added when absent, url goes together with its comment, and env stays. An inline table stays
// inline, while a corvalen that isn't a table is removed and written as a section.
TEST_F(AgentApps, CodexEditsKeepTheRestOfTheFile) {
  struct Case {
    std::string before;
    std::string after;
  };
  // Ends with a line break so that it can be joined into the expected sections as a whole line.
  const std::string command = "command = \"/opt/corvalen/bin/corvalen\"\n";
  const Case cases[] = {
      {"", "[mcp_servers.corvalen]\n" + command + "args = [\"mcp\"]\n"},
      {"# mine\nmodel = \"o3\" # keep\n\n[tui]\nx = 1\n",
       "# mine\nmodel = \"o3\" # keep\n\n[tui]\nx = 1\n\n[mcp_servers.corvalen]\n" + command +
           "args = [\"mcp\"]\n"},
      {"[mcp_servers.other]\ncommand = \"y\"\n\n[tui]\nx = 1\n",
       "[mcp_servers.other]\ncommand = \"y\"\n\n[mcp_servers.corvalen]\n" + command +
           "args = [\"mcp\"]\n\n[tui]\nx = 1\n"},
      {"mcp_servers = { other = { command = \"y\" } }\n",
       "mcp_servers = { other = { command = \"y\" }, corvalen = { command = "
       "\"/opt/corvalen/bin/corvalen\", args = [\"mcp\"] } }\n"},
      {"[mcp_servers.corvalen]\nurl = \"http://x\" # old\nenv = { A = \"1\" }\ncommand = \"/x\"\n",
       "[mcp_servers.corvalen]\nenv = { A = \"1\" }\n" + command + "args = [\"mcp\"]\n"},
      {"[mcp_servers]\ncorvalen = { url = \"u\", args = [\"a\",\n  \"b\"] }\n",
       "[mcp_servers]\ncorvalen = { args = [\"mcp\"], command = \"/opt/corvalen/bin/corvalen\" "
       "}\n"},
      {"[mcp_servers]\ncorvalen = \"gone\"\n",
       "[mcp_servers]\n\n[mcp_servers.corvalen]\n" + command + "args = [\"mcp\"]\n"},
      // New keys go to the entry's own section, not to a table below it.
      {"[mcp_servers.corvalen]\nurl = \"u\"\n\n[mcp_servers.corvalen.env]\nA = \"1\"\n",
       "[mcp_servers.corvalen]\n" + command +
           "args = [\"mcp\"]\n\n[mcp_servers.corvalen.env]\nA = "
           "\"1\"\n"},
  };
  for (const Case& c : cases) {
    // The target names no configuration folder, so none of the expected texts gains an env.
    auto edited = agents::link_toml(c.before, agents::Target{.program = std::string(program)});
    ASSERT_TRUE(edited.has_value()) << c.before << ": " << edited.error();
    EXPECT_EQ(*edited, c.after) << c.before;
  }
  EXPECT_EQ(
      agents::link_toml("[[mcp_servers]]\na = 1\n", agents::Target{.program = std::string(program)})
          .error(),
      "its mcp_servers isn't a table");
}

// The agent app starts the bridge with only HOME and PATH: a program whose configuration folder
// is another one must name it in the entry, and only then.
class AgentEnv : public AgentApps {
 protected:
  // The base version must run first, since GoogleTest calls only this override and places_ would
  // otherwise have no home. The folder set here is the default one, for which an entry needs no
  // env.
  void SetUp() override {
    AgentApps::SetUp();
    places_.config_dir = home_.path() / ".config/com.corvalen.studio";
  }
  // For tests that call link_toml and toml_state directly and so don't go through places_.
  [[nodiscard]] agents::Target target(const std::string& dir) const {
    return {.program = std::string(program), .config_dir = dir, .home = home_.path()};
  }
  [[nodiscard]] agents::Target default_target() const {
    return target((home_.path() / ".config/com.corvalen.studio").string());
  }
};

// One file is taken from the default folder to a scratch folder and back, so the order of the
// steps matters: each relies on what the one before left on disk.
TEST_F(AgentEnv, TheEntryNamesAScratchFolderAndLetsGoOfIt) {
  ASSERT_TRUE(agents::link(places_, AgentApp::claude_code, program).has_value());
  // Kept as the reference for the later steps, which must differ from it by the env alone or match
  // it exactly.
  const std::string plain = content(".claude.json");
  EXPECT_EQ(plain.find("env"), std::string::npos);

  places_.config_dir = "/tmp/scratch-config";
  ASSERT_TRUE(agents::link(places_, AgentApp::claude_code, program).has_value());
  // The expected text is the plain one with only the env put in after the command line, where byte
  // order places it, between command and type. This shows that nothing else in the file moved.
  std::string with_dir = plain;
  const std::string command = "      \"command\": \"/opt/corvalen/bin/corvalen\",\n";
  with_dir.insert(with_dir.find(command) + command.size(),
                  "      \"env\": {\n"
                  "        \"CORVALEN_CONFIG_DIR\": \"/tmp/scratch-config\"\n"
                  "      },\n");
  EXPECT_EQ(content(".claude.json"), with_dir);
  EXPECT_EQ(state(AgentApp::claude_code).link, LinkState::linked);

  // The same entry does not reach a program on the default folder, which links it back.
  places_.config_dir = home_.path() / ".config/com.corvalen.studio/";
  EXPECT_EQ(state(AgentApp::claude_code).link, LinkState::elsewhere);
  ASSERT_TRUE(agents::link(places_, AgentApp::claude_code, program).has_value());
  // The folder was given with a slash at its end this time, and it must still count as the
  // default: the env disappears entirely and the first text returns.
  EXPECT_EQ(content(".claude.json"), plain);
  EXPECT_EQ(state(AgentApp::claude_code).link, LinkState::linked);

  // Variables of the user's own stay; an env that leads there already needs nothing more.
  put(".config/Claude/claude_desktop_config.json",
      R"({"mcpServers": {"corvalen": {"env": {"K": "v", "CORVALEN_CONFIG_DIR": "/old"}}}})");
  ASSERT_TRUE(agents::link(places_, AgentApp::claude_desktop, program).has_value());
  // The closing brace directly after K shows that the old CORVALEN_CONFIG_DIR was taken out of the
  // env and K was kept.
  EXPECT_NE(content(".config/Claude/claude_desktop_config.json")
                .find("\"env\": {\n        \"K\": \"v\"\n      }"),
            std::string::npos);
  // The entry below sets XDG_CONFIG_HOME to /elsewhere, and with com.corvalen.studio added that is
  // exactly this folder. The entry therefore counts as linked, and linking again adds no
  // CORVALEN_CONFIG_DIR.
  places_.config_dir = "/elsewhere/com.corvalen.studio";
  put(".config/Claude/claude_desktop_config.json",
      R"({"mcpServers": {"corvalen": {"command": "/opt/corvalen/bin/corvalen", "args": ["mcp"],)"
      R"( "env": {"XDG_CONFIG_HOME": "/elsewhere"}}}})");
  EXPECT_EQ(state(AgentApp::claude_desktop).link, LinkState::linked);
  ASSERT_TRUE(agents::link(places_, AgentApp::claude_desktop, program).has_value());
  EXPECT_EQ(content(".config/Claude/claude_desktop_config.json").find("CORVALEN_CONFIG_DIR"),
            std::string::npos);
}

// Each pair is run in both directions, so adding the folder and removing it must be exact
// opposites. The variable follows the layout it finds: inside an inline env, as a line of an env
// section, or as a dotted corvalen.env key, with the user's A and the comment after it kept.
TEST_F(AgentEnv, CodexEntriesGainAndLoseTheFolderInTheirOwnLayout) {
  struct Case {
    std::string linked;   // linked for the default folder
    std::string scratch;  // the same, linked for "/tmp/s"
  };
  const std::string command = "command = \"/opt/corvalen/bin/corvalen\"\n";
  // Holds no braces and no line break, because it is used both inside inline tables and as a line
  // of its own.
  const std::string dir = "CORVALEN_CONFIG_DIR = \"/tmp/s\"";
  const Case cases[] = {
      {"[mcp_servers.corvalen]\n" + command + "args = [\"mcp\"]\n",
       "[mcp_servers.corvalen]\n" + command + "args = [\"mcp\"]\nenv = { " + dir + " }\n"},
      {"[mcp_servers.corvalen]\n" + command + "args = [\"mcp\"]\nenv = { A = \"1\" } # mine\n",
       "[mcp_servers.corvalen]\n" + command + "args = [\"mcp\"]\nenv = { A = \"1\", " + dir +
           " } # mine\n"},
      {"[mcp_servers.corvalen]\n" + command +
           "args = [\"mcp\"]\n\n[mcp_servers.corvalen.env]\nA = "
           "\"1\"\n\n[tui]\n",
       "[mcp_servers.corvalen]\n" + command +
           "args = [\"mcp\"]\n\n[mcp_servers.corvalen.env]\nA = "
           "\"1\"\n" +
           dir + "\n\n[tui]\n"},
      {"[mcp_servers]\ncorvalen.command = \"/opt/corvalen/bin/corvalen\"\ncorvalen.args = "
       "[\"mcp\"]\n",
       "[mcp_servers]\ncorvalen.command = \"/opt/corvalen/bin/corvalen\"\ncorvalen.args = "
       "[\"mcp\"]\ncorvalen.env = { " +
           dir + " }\n"},
      {"mcp_servers = { corvalen = { command = \"/opt/corvalen/bin/corvalen\", args = [\"mcp\"] } "
       "}\n",
       "mcp_servers = { corvalen = { command = \"/opt/corvalen/bin/corvalen\", args = [\"mcp\"], "
       "env = { " +
           dir + " } } }\n"},
      {"[mcp_servers]\ncorvalen = { command = \"/opt/corvalen/bin/corvalen\", args = [\"mcp\"], "
       "env "
       "= { A = \"1\" } }\n",
       "[mcp_servers]\ncorvalen = { command = \"/opt/corvalen/bin/corvalen\", args = [\"mcp\"], "
       "env "
       "= { A = \"1\", " +
           dir + " } }\n"},
  };
  const agents::Target scratch = target("/tmp/s");
  for (const Case& c : cases) {
    auto gained = agents::link_toml(c.linked, scratch);
    ASSERT_TRUE(gained.has_value()) << c.linked << gained.error();
    EXPECT_EQ(*gained, c.scratch);
    // Each text is linked for one folder only, so judged against the other target it has to be
    // elsewhere, although command and args are right in both.
    EXPECT_EQ(agents::toml_state(c.linked, scratch), LinkState::elsewhere) << c.linked;
    EXPECT_EQ(agents::toml_state(c.scratch, default_target()), LinkState::elsewhere) << c.scratch;
    auto lost = agents::link_toml(c.scratch, default_target());
    ASSERT_TRUE(lost.has_value()) << c.scratch << lost.error();
    EXPECT_EQ(*lost, c.linked);
    // Linking what is already linked must give back the same text, so repeated linking never piles
    // up changes.
    EXPECT_EQ(agents::link_toml(c.linked, default_target()), c.linked);
  }
  // An env that held only the folder goes with it.
  EXPECT_EQ(agents::link_toml(
                "[mcp_servers.corvalen]\n" + command + "args = [\"mcp\"]\nenv = { " + dir + " }\n",
                default_target()),
            "[mcp_servers.corvalen]\n" + command + "args = [\"mcp\"]\n");
}

}  // namespace
}  // namespace corvalen
