/*
 * Compares the JSON text of the host's structures with complete expected strings, so a renamed
 * key, a changed order or a different default fails here. There are two ways out of a structure:
 * serialize() writes keys in the order the fields are declared, while to_value() followed by
 * json::to_string sorts them by byte. Optional fields that were not set are left out in both, and
 * flags are written even when false. Some tests also parse the text again to prove that it is
 * valid JSON.
 */
#include "corvalen/host.hpp"

#include <gtest/gtest.h>

#include "corvalen/json.hpp"

namespace corvalen {
namespace {

TEST(ProjectInfoJson, ShortFormHasNameRootAndFlagsOnly) {
  const ProjectInfo info{.name = "Film", .root = "/home/u/Film"};
  // Title, group, status and activity were not set, so their keys are missing rather than null or
  // empty.
  EXPECT_EQ(info.serialize(),
            R"({"name":"Film","root":"/home/u/Film","setUp":false,"updated":false,)"
            R"("pinned":false,"done":false})");
  EXPECT_EQ(json::to_string(info.to_value()),
            R"({"done":false,"name":"Film","pinned":false,"root":"/home/u/Film",)"
            R"("setUp":false,"updated":false})");
}

TEST(ProjectInfoJson, FullFormKeepsFieldOrderAsTextAndByteOrderAsValue) {
  const ProjectInfo info{.name = "Film",
                         .root = "/p/\"Film\"",
                         .title = "My film",
                         .group = "Work",
                         .status = "Rendering",
                         .set_up = true,
                         .updated = true,
                         .pinned = true,
                         .done = false,
                         .activity = 1700000000123};
  EXPECT_EQ(info.serialize(),
            R"({"name":"Film","root":"/p/\"Film\"","title":"My film","group":"Work",)"
            R"("status":"Rendering","setUp":true,"updated":true,"pinned":true,"done":false,)"
            R"("activity":1700000000123})");
  EXPECT_EQ(json::to_string(info.to_value()),
            R"({"activity":1700000000123,"done":false,"group":"Work","name":"Film",)"
            R"("pinned":true,"root":"/p/\"Film\"","setUp":true,"status":"Rendering",)"
            R"("title":"My film","updated":true})");
  // Parsed values are equal whatever their key order, which is why text in field order can match
  // the sorted value. The activity number needs more than 32 bits and must survive the round trip.
  EXPECT_EQ(json::parse(info.serialize()).value(), info.to_value());
}

TEST(McpStatusJson, InitialStatusIsNotListeningAlone) {
  EXPECT_EQ(McpStatus{}.serialize(), R"({"listening":false})");
  const McpStatus up{.listening = true,
                     .url = "http://127.0.0.1:47130/mcp",
                     .token = "t\"k",
                     .executable = "/usr/bin/corvalen"};
  EXPECT_EQ(up.serialize(),
            R"({"listening":true,"url":"http://127.0.0.1:47130/mcp","token":"t\"k",)"
            R"("executable":"/usr/bin/corvalen"})");
  // An error can stand beside listening false without the url, token or executable keys.
  EXPECT_EQ(McpStatus{.error = "address in use"}.serialize(),
            R"({"listening":false,"error":"address in use"})");
}

TEST(EventPayloads, AreWrittenInFieldOrderWithoutAbsentKeys) {
  struct Case {
    std::string written;
    std::string expected;
  };
  // An empty path list is still written as [], and repeated paths keep their order and number. An
  // unset full_screen drops its key, whereas an unset installed is written as false.
  const Case cases[] = {
      {FsChanged{}.serialize(), R"({"paths":[]})"},
      {FsChanged{{"b", "a", "b"}}.serialize(), R"({"paths":["b","a","b"]})"},
      {ShowPath{.path = "corvalen/overview.md"}.serialize(), R"({"path":"corvalen/overview.md"})"},
      {ShowPath{.path = "Video", .scene = "scene-2"}.serialize(),
       R"({"path":"Video","scene":"scene-2"})"},
      {ShowPath{.path = "a.png", .full_screen = true}.serialize(),
       R"({"path":"a.png","fullScreen":true})"},
      {AgentSetup{.agent = AgentApp::claude_desktop,
                  .link = LinkState::linked,
                  .installed = true,
                  .config = "/home/u/.config/Claude/claude_desktop_config.json"}
           .serialize(),
       R"({"agent":"claudeDesktop","link":"linked","installed":true,)"
       R"("config":"/home/u/.config/Claude/claude_desktop_config.json"})"},
      {AgentSetup{.agent = AgentApp::codex,
                  .link = LinkState::unreadable,
                  .config = "/home/u/.codex/config.toml",
                  .error = "expected a table"}
           .serialize(),
       R"({"agent":"codex","link":"unreadable","installed":false,)"
       R"("config":"/home/u/.codex/config.toml","error":"expected a table"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.written, c.expected);
    EXPECT_TRUE(json::parse(c.written).has_value()) << c.written;
  }
}

TEST(AgentAppJson, ReadsTheThreeNamesAndRefusesOthers) {
  // Round trip: the name written for each app must read back as the same app.
  for (const AgentApp app : agent_app::all) {
    EXPECT_EQ(agent_app::deserialize(json::Value(agent_app::name(app))), app);
  }
  EXPECT_EQ(agent_app::name(AgentApp::claude_code), "claudeCode");
  // An unknown string and a value of the wrong type give different messages, and both quote the
  // offending value.
  EXPECT_EQ(agent_app::deserialize(json::Value("cursor")).error(),
            "unknown variant `cursor`, expected one of `claudeCode`, `claudeDesktop`, `codex`");
  EXPECT_EQ(agent_app::deserialize(json::Value(4)).error(),
            "invalid type: integer `4`, expected enum AgentApp");
}

}  // namespace
}  // namespace corvalen
