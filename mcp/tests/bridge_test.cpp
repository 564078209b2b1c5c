/*
 * Runs the bridge that reads JSON-RPC messages line by line from one descriptor, posts them to the
 * HTTP endpoint named in `mcp.json`, and writes the answers to another descriptor. Pipes take the
 * place of standard input and output, and a loopback server plays the app. Closing the write end
 * of the input pipe is what ends a normal run, and the output pipe can be read to its end only
 * after its own write end is closed.
 */
#include "corvalen/bridge.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "loopback_http.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// The id is part of the text, so this matches only the answer to a request whose id is 1.
constexpr std::string_view not_running =
    R"({"error":{"code":-32000,"message":"Corvalen is not running. Open the app (and a project folder in it), then try again."},"id":1,"jsonrpc":"2.0"})";

struct BridgeRun {
  std::string output;
  IoResult<void> result;
};

// Feeds `input` to the bridge through a pipe and collects what it writes.
BridgeRun run_bridge(const std::string& input, const fs::path& dir) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // Writing needs its own thread: a pipe holds a limited amount, so a long input written before
  // the bridge starts reading would block for good.
  std::thread feeder([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      // A write may take only part of the bytes; the loop goes on with the rest.
      const ssize_t put = ::write(in[1], rest.data(), rest.size());
      if (put <= 0) {
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
    ::close(in[1]);
  });
  std::string output;
  // Drains the output while the bridge runs; otherwise a full pipe would block the bridge in the
  // middle of an answer.
  std::thread collector([&] {
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
    }
  });
  // Runs on this thread and returns at the end of the input, which comes once the feeder closes
  // `in[1]`, or earlier on an error.
  IoResult<void> result = bridge::run(in[0], out[1], dir);
  ::close(in[0]);
  ::close(out[1]);
  feeder.join();
  // The collector ends only because `out[1]` was closed above, and `output` may be used only after
  // this join.
  collector.join();
  ::close(out[0]);
  return {std::move(output), std::move(result)};
}

// The values are pasted in without escaping. The file is complete on return, since the temporary
// stream closes with the statement.
void write_endpoint(const fs::path& dir, const std::string& url, const std::string& token) {
  std::ofstream(dir / "mcp.json") << R"({"url": ")" << url << R"(", "token": ")" << token << "\"}";
}

TEST(Bridge, WithoutTheAppOnlyRequestsAreAnswered) {
  testing::TempFolder config;
  // The request gets the "not running" answer; the notification has no id and gets none, and the
  // blank line is skipped. `ping` without quotes is not JSON, and neither is the cut-off last
  // line, which is still handled although it has no line end. Hence one answer and two parse
  // errors with a null id.
  const BridgeRun run = run_bridge(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "   \n"
      "ping\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"",
      config.path());
  ASSERT_TRUE(run.result.has_value());
  const std::string parse_error =
      R"({"error":{"code":-32700,"message":"the line is not JSON"},"id":null,"jsonrpc":"2.0"})";
  EXPECT_EQ(run.output, std::string(not_running) + "\n" + parse_error + "\n" + parse_error + "\n");
}

TEST(Bridge, AnEndpointOffThisMachineCountsAsNone) {
  testing::TempFolder config;
  for (const std::string url : {"http://example.com:80/mcp", "https://127.0.0.1:1/mcp",
                                "http://127.0.0.1.evil:80/", "http://127.0.0.1:/mcp"}) {
    write_endpoint(config.path(), url, "secret");
    EXPECT_EQ(bridge::read_endpoint(config.path()), std::nullopt) << url;
  }
  write_endpoint(config.path(), "http://localhost:47130/mcp", "t");
  EXPECT_EQ(bridge::read_endpoint(config.path()), (Endpoint{"http://localhost:47130/mcp", "t"}));
  // The text after the closing brace makes the whole file count as no endpoint, although the URL
  // in it would be accepted.
  std::ofstream(config.path() / "mcp.json")
      << R"({"url": "http://127.0.0.1:1/mcp", "token": "t"} x)";
  EXPECT_EQ(bridge::read_endpoint(config.path()), std::nullopt);
}

TEST(Bridge, RelaysToTheEndpointAndJudgesEachAnswer) {
  testing::TempFolder config;
  std::vector<testing::HttpReceived> seen;
  std::mutex seen_mutex;
  testing::LoopbackHttp server([&](const testing::HttpReceived& request) {
    {
      // The handler may be called on a thread other than the test's, so the list is guarded.
      std::lock_guard lock(seen_mutex);
      seen.push_back(request);
    }
    const std::string& body = request.body;
    if (body.find("\"notify\"") != std::string::npos) {
      return testing::http_reply(202, "", "");
    }
    if (body.find("\"wrong\"") != std::string::npos) {
      return testing::http_reply(405, "", "");
    }
    if (body.find("\"big\"") != std::string::npos) {
      // One byte more than 10 MiB (10 × 1024 × 1024 = 10485760), and all of it spaces, so there is
      // no JSON in it.
      return testing::http_reply(200, "", std::string(10485761, ' '));
    }
    if (body.find("\"text\"") != std::string::npos) {
      return testing::http_reply(413, "Content-Type: text/plain\r\n", "too large");
    }
    if (body.find("\"refused\"") != std::string::npos) {
      // The status is a refusal but the body is JSON, so this body is passed on instead of an
      // error made by the bridge.
      return testing::http_reply(401, "", R"({"jsonrpc": "2.0", "id": null, "error": {}})");
    }
    return testing::http_reply(200, "", R"([{"result": {}, "jsonrpc": "2.0", "id": 1}])");
  });
  write_endpoint(config.path(), server.url("/mcp"), "tok-en");

  // Eight lines go in and six come out: the two without an id produce nothing, even the one
  // answered with 405. The first ends in CRLF and the last has no line end, and both are relayed.
  const BridgeRun run = run_bridge(
      "{\"id\":1,\"method\":\"ping\"}\r\n"
      "{\"method\":\"notify\"}\n"
      "{\"id\":2,\"method\":\"wrong\"}\n"
      "{\"id\":3,\"method\":\"text\"}\n"
      "{\"id\":4,\"method\":\"big\"}\n"
      "{\"id\":5,\"method\":\"refused\"}\n"
      "{\"method\":\"wrong\"}\n"
      "{\"id\":6,\"method\":\"ping\"}",
      config.path());
  ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
  // JSON answers are printed anew, compact and with sorted members, but their ids are left alone:
  // the refusal keeps its null id, and the last line says 1 although the request had id 6.
  EXPECT_EQ(run.output,
            "[{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}]\n"
            "{\"error\":{\"code\":-32000,\"message\":\"Corvalen answered 405 Method Not Allowed "
            "without JSON\"},\"id\":2,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32000,\"message\":\"Corvalen answered 413 Payload Too Large "
            "without JSON\"},\"id\":3,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32000,\"message\":\"Corvalen answered 200 OK without "
            "JSON\"},\"id\":4,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "[{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}]\n");
  ASSERT_EQ(seen.size(), 8U);
  // The line goes as read, without its line end, with the token of the moment.
  EXPECT_EQ(seen[0].body, "{\"id\":1,\"method\":\"ping\"}");
  EXPECT_NE(seen[0].head.find("POST /mcp HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(seen[0].head.find("\r\nAuthorization: Bearer tok-en\r\n"), std::string::npos);
  EXPECT_NE(seen[0].head.find("\r\nAccept: application/json, text/event-stream\r\n"),
            std::string::npos);
  EXPECT_NE(seen[0].head.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
}

TEST(Bridge, AnAppStartedLaterIsReachedWithoutARestart) {
  testing::TempFolder config;
  testing::LoopbackHttp server([](const testing::HttpReceived&) {
    return testing::http_reply(200, "", R"({"id": 1, "result": {}})");
  });
  // The endpoint file appears between two lines: a slow feeder writes it after the first.
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::thread feeder([&] {
    const std::string line = "{\"id\":1,\"method\":\"ping\"}\n";
    (void)!::write(in[1], line.data(), line.size());
    // Wait for the whole first answer before the app "starts".
    char byte = 0;
    // Reading one byte at a time stops exactly at the line end, so only the second answer is left
    // for the test to collect.
    while (byte != '\n' && ::read(out[0], &byte, 1) == 1) {
    }
    // The file must be in place before the second line is sent, or the bridge could look for the
    // endpoint too early.
    write_endpoint(config.path(), server.url("/mcp"), "t");
    (void)!::write(in[1], line.data(), line.size());
    ::close(in[1]);
  });
  ASSERT_TRUE(bridge::run(in[0], out[1], config.path()).has_value());
  feeder.join();
  ::close(out[1]);
  // No collector thread is needed, as the one short answer fits in the pipe. Closing `out[1]`
  // first lets the loop below meet the end.
  std::string second;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
    second.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(in[0]);
  ::close(out[0]);
  EXPECT_EQ(second, "{\"id\":1,\"result\":{}}\n");
}

TEST(Bridge, BadInputOrAClosedOutputEndsIt) {
  testing::TempFolder config;
  // The lone byte 0xE9 is not valid UTF-8 and ends the run: the first answer has already gone out,
  // and the `{}` after it gets none.
  const BridgeRun bad =
      run_bridge("{\"id\":1,\"method\":\"ping\"}\n\"caf\xe9\"\n{}\n", config.path());
  ASSERT_FALSE(bad.result.has_value());
  EXPECT_EQ(bad.result.error().message, "standard input is not valid UTF-8");
  EXPECT_EQ(bad.output, std::string(not_running) + "\n");

  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);
  const std::string line = "{\"id\":1,\"method\":\"ping\"}\n";
  // A line this short fits in the pipe, so it can be written before anything reads.
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, writing to a pipe that has no reader fails with an error code instead of
  // ending the process, so the bridge can return it.
  const auto closed = bridge::run(in[0], out[1], config.path());
  ::close(in[0]);
  ::close(out[1]);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, std::errc::broken_pipe);
}

}  // namespace
}  // namespace corvalen
