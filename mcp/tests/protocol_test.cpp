/*
 * Feeds parsed JSON messages straight to protocol::handle, with no socket between, and compares
 * the replies with expected JSON. Exchange tables run through expect_exchanges(), which sends each
 * message through answer() and compares serialized text, so a changed member order fails as surely
 * as a changed value. Tests that care about one member call protocol::handle themselves and look
 * inside the reply object. A test's messages all go to the same host_, so the rows of a table are
 * not isolated from each other.
 */
#include "corvalen/protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "corvalen/json.hpp"
#include "corvalen/tools.hpp"
#include "test_host.hpp"

namespace corvalen {
namespace {

struct Exchange {
  // Has to be valid JSON even where it is no valid request, because answer() takes the parsed
  // value without a check.
  const char* message;
  const char* reply;  // nullptr: no reply
};

class ProtocolTest : public ::testing::Test {
 protected:
  // Keeps silence apart from an answer: nullopt means the protocol gave no reply, any other result
  // is the serialized reply.
  std::optional<std::string> answer(std::string_view message) {
    auto reply = protocol::handle(host_, json::parse(message).value());
    if (!reply) {
      return std::nullopt;
    }
    return json::to_string(*reply);
  }

  void expect_exchanges(std::initializer_list<Exchange> table) {
    for (const auto& [message, reply] : table) {
      // All rows fail at the same source line, so the trace is what tells which message went
      // wrong.
      SCOPED_TRACE(message);
      const auto got = answer(message);
      if (reply == nullptr) {
        EXPECT_EQ(got, std::nullopt);
      } else {
        // The expected text is wrapped in an optional so that a missing reply fails the comparison
        // instead of being dereferenced.
        EXPECT_EQ(got, std::optional<std::string>(reply));
      }
    }
  }

  // GoogleTest builds a new fixture for each TEST_F, so nothing a host remembers passes from one
  // test to the next.
  std::shared_ptr<testing::TestHost> host_ = std::make_shared<testing::TestHost>();
};

// The jsonrpc member does not matter: a ping without it, or with "1.0", gets the usual result.
// What counts is the id. A method without an id stays unanswered, even tools/call, while an id of
// null counts as present, so a message with a null method and a null id gets error -32600 with id
// null.
TEST_F(ProtocolTest, ClassifiesMessages) {
  expect_exchanges({
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      // Notifications, responses and values that are not objects get no reply.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
      {R"({"method":"tools/call","params":{"name":"list_files"}})", nullptr},
      {R"({"id":3,"result":{}})", nullptr},
      {R"({"id":3,"error":{}})", nullptr},
      {R"({"result":{}})", nullptr},
      {"{}", nullptr},
      {"[]", nullptr},
      {"7", nullptr},
      {"null", nullptr},
      {R"("ping")", nullptr},
      {R"({"jsonrpc":"2.0"})", nullptr},
      // Objects with an id that are neither requests nor responses.
      {R"({"id":3})",
       R"({"error":{"code":-32600,"message":"not a JSON-RPC request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"method":5,"id":1})",
       R"({"error":{"code":-32600,"message":"not a JSON-RPC request"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"method":null,"id":null})",
       R"({"error":{"code":-32600,"message":"not a JSON-RPC request"},"id":null,"jsonrpc":"2.0"})"},
      // A known notification name sent with an id is an unknown method.
      {R"({"id":2,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"method not found: notifications/initialized"},)"
       R"("id":2,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":""})",
       R"({"error":{"code":-32601,"message":"method not found: "},"id":2,"jsonrpc":"2.0"})"},
  });
}

TEST_F(ProtocolTest, EchoesIdsOfEveryJsonType) {
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value; a trip through a signed
  // integer or a double would change it.
  for (const char* id : {"null", "0", "-4", "18446744073709551615", "2.5", "\"abc\"", "true",
                         "[1,\"x\"]", R"({"b":1,"a":[null]})", "\"\""}) {
    SCOPED_TRACE(id);
    // The id goes in as raw JSON text, so the quoted sample gives {"method":"ping","id":"abc"}.
    const std::string message = std::string(R"({"method":"ping","id":)") + id + "}";
    const auto reply = protocol::handle(host_, json::parse(message).value());
    ASSERT_TRUE(reply.has_value());
    // Compared as JSON values and not as text, so this checks the type and content of the id, not
    // how it is written.
    EXPECT_EQ(*reply->if_object()->find("id"), json::parse(id).value());
  }
}

// A version the server knows comes back unchanged. Anything else is answered with 2025-06-18 and
// not with an error: a later version, a trailing space, a number, or params that are no object.
TEST_F(ProtocolTest, AgreesOnTheProtocolVersion) {
  // The nullptr row leaves params out of the message, which is a different case from the empty
  // object above it.
  const std::pair<const char*, const char*> table[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-06-18"},
      {R"({"protocolVersion":"2024-11-05 "})", "2025-06-18"},
      {R"({"protocolVersion":20241105})", "2025-06-18"},
      {R"({"protocolVersion":null})", "2025-06-18"},
      {R"({})", "2025-06-18"},
      {R"(["2024-11-05"])", "2025-06-18"},
      {R"("2024-11-05")", "2025-06-18"},
      {nullptr, "2025-06-18"},
  };
  for (const auto& [params, version] : table) {
    SCOPED_TRACE(params != nullptr ? params : "no params");
    // Left without its closing brace so that params can be appended. The first row becomes
    // {"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}.
    std::string message = R"({"id":1,"method":"initialize")";
    if (params != nullptr) {
      message += std::string(R"(,"params":)") + params;
    }
    message += "}";
    const auto reply = protocol::handle(host_, json::parse(message).value());
    ASSERT_TRUE(reply.has_value());
    const auto& result = *reply->if_object()->find("result")->if_object();
    EXPECT_EQ(*result.find("protocolVersion"), json::Value(version));
  }
}

// The request names no protocolVersion, so the reply has to carry the default, 2025-06-18. The
// instructions come from protocol::instructions(), which leaves their wording to the Instructions
// test.
TEST_F(ProtocolTest, InitializeAnswersCapabilitiesServerAndInstructions) {
  const auto reply = answer(R"({"id":"a","method":"initialize","params":{"capabilities":{}}})");
  ASSERT_TRUE(reply.has_value());
  json::Object result;
  result.set("capabilities", json::parse(R"({"tools":{"listChanged":false}})").value());
  result.set("instructions", protocol::instructions());
  result.set("protocolVersion", "2025-06-18");
  result.set("serverInfo",
             json::parse(R"({"name":"corvalen","title":"Corvalen","version":"0.1.0"})").value());
  json::Object whole;
  whole.set("id", "a");
  whole.set("jsonrpc", "2.0");
  whole.set("result", std::move(result));
  EXPECT_EQ(*reply, json::to_string(whole));
  // Both sides of the comparison above come from json::to_string, so they would change together;
  // this literal start pins the member order and spacing on its own.
  EXPECT_TRUE(reply->starts_with(R"({"id":"a","jsonrpc":"2.0","result":{"capabilities":)"));
}

TEST(Instructions, KeepTheRulesTheToolsEnforceWordForWord) {
  const std::string_view text = protocol::instructions();
  EXPECT_TRUE(text.starts_with(
      "Corvalen is a desktop app where the user follows their video projects as you make them."));
  EXPECT_FALSE(text.ends_with("\n"));
  // Ten gaps between eleven paragraphs, two newlines each, make 20. The count proves this only
  // together with the checks around it: no newline at the end and never three in a row.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20) << "eleven paragraphs";
  EXPECT_EQ(text.find("\n\n\n"), std::string_view::npos);
  // Each entry must occur in the text exactly as joined here, so a line break or a changed word
  // inside a rule fails the test. Rules may stand anywhere in a paragraph.
  const char* rules[] = {
      "mark_project pins a project to the top of the list or marks it done (greyed out), never "
      "both (marking it done unpins it, pinning it marks it not done): mark it done once it is "
      "finished (published, say), and only pin or unpin when the user asks.",
      "A part can continue the previous scene's part of the same name (add it with continues: "
      "true and no options), so one music track runs on under several scenes.",
      "To lay out a whole cut at once (dozens or hundreds of scenes with their options), use "
      "add_scenes: one call, one save, one step for the user to undo.",
      "Every timeline change, yours or the user's, is one step undo_timeline takes back "
      "(redo_timeline puts it back); the user undoes in the app the same way.",
      "Recording itself is the user's alone: no tool records.",
      "All paths are relative to the project folder.",
      "Media you pass as a source can be a project path, an absolute path, an https URL or a data "
      "URL; anything outside the project is copied into the timeline's media folder.",
      "Hidden files and the .archive folder are left out of listings unless asked for.",
      "Remove things with archive_path; only the user deletes permanently.",
      "The name .archive at the project root belongs to the archive, in any letter case (.Archive "
      "is the same folder on a Mac): no file or folder can be created, renamed or moved to it, or "
      "put inside a root folder with that name.",
      "When the user asks you to update the app itself, call update_app: it installs a newer "
      "build and restarts the app, so reconnect afterwards.",
  };
  for (const char* rule : rules) {
    EXPECT_NE(text.find(rule), std::string_view::npos) << rule;
  }
}

// The expected reply is built from tools::definitions(), so this checks the envelope and that a
// cursor does not shorten the list, not what the catalogue contains.
TEST_F(ProtocolTest, ListsTheCatalogueIgnoringCursors) {
  json::Object result;
  result.set("tools", tools::definitions());
  json::Object reply;
  reply.set("id", 1);
  reply.set("jsonrpc", "2.0");
  reply.set("result", std::move(result));
  // Has to outlive the table below, which keeps only c_str() pointers into it.
  const std::string whole = json::to_string(reply);
  expect_exchanges({
      {R"({"id":1,"method":"tools/list"})", whole.c_str()},
      {R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})", whole.c_str()},
  });
}

// Two kinds of failure are kept apart. A call without a string name is a protocol error, -32602. A
// call that names an unknown tool is an ordinary result with isError true. Arguments that are an
// array or a string raise no error of their own here: the call still gets as far as the tool
// lookup.
TEST_F(ProtocolTest, CallsNeedAToolNameAndPassArgumentsAsAnObject) {
  // Both expected texts contain id 4, so each row of the table has to send that id.
  constexpr const char* no_name =
      R"({"error":{"code":-32602,"message":"tools/call needs a tool name"},"id":4,"jsonrpc":"2.0"})";
  constexpr const char* no_such_tool =
      R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"there is no tool called \"list_file\"",)"
      R"("type":"text"}],"isError":true}})";
  expect_exchanges({
      {R"({"id":4,"method":"tools/call"})", no_name},
      {R"({"id":4,"method":"tools/call","params":null})", no_name},
      {R"({"id":4,"method":"tools/call","params":["list_file"]})", no_name},
      {R"({"id":4,"method":"tools/call","params":{"name":5}})", no_name},
      {R"({"id":4,"method":"tools/call","params":{"arguments":{}}})", no_name},
      {R"({"id":4,"method":"tools/call","params":{"name":"list_file"}})", no_such_tool},
      {R"({"id":4,"method":"tools/call","params":{"name":"list_file","arguments":[1]}})",
       no_such_tool},
      {R"({"id":4,"method":"tools/call","params":{"name":"list_file","arguments":"x"}})",
       no_such_tool},
  });
}

// protocol::handle takes a value that is already parsed, so a reply about a body that is not JSON
// has to be built outside it, with this function.
TEST(ProtocolError, BuildsTheErrorObject) {
  EXPECT_EQ(
      json::to_string(protocol::error("x", -32700, "the body is not JSON")),
      R"({"error":{"code":-32700,"message":"the body is not JSON"},"id":"x","jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace corvalen
