// A tools/call through the stdio bridge beside the same call posted straight to the endpoint, in
// one run: the bridge adds reading the endpoint file, one pipe each way and one compact rewrite
// of the answer. And linking into a 5 MB Claude Code file of 2,000 projects beside reading and
// writing that file plainly: members are copied as raw text, never parsed one by one.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "corvalen/agents.hpp"
#include "corvalen/bridge.hpp"
#include "corvalen/http.hpp"
#include "corvalen/server.hpp"
#include "temp_folder.hpp"
#include "test_host.hpp"
#include "test_runtime.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

const std::string token = "bench-token-0123456789abcdef0123456789abcdef";
const std::string call =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_settings","arguments":{}}})";

struct RunningEndpoint {
  testing::TestRuntime runtime{4};
  IoResult<server::RunningServer> server = server::start(runtime.io(), runtime.blocking(), token,
                                                         std::make_shared<testing::TestHost>(), 0);
  testing::TempFolder config;

  RunningEndpoint() {
    std::ofstream(config.path() / "mcp.json")
        << R"({"url": ")" << server->url() << R"(", "token": ")" << token << "\"}";
  }
};

void BM_ToolCallDirect(benchmark::State& state) {
  RunningEndpoint endpoint;
  http::Client client;
  const http::Request request{
      .method = http::Request::Method::post,
      .url = endpoint.server->url(),
      .headers = {"Authorization: Bearer " + token, "Content-Type: application/json",
                  "Accept: application/json, text/event-stream"},
      .body = call,
      .fail_on_error_status = false,
      .use_proxy = false,
  };
  for (auto _ : state) {
    auto answer = client.send(request);
    if (!answer || answer->status != 200) {
      state.SkipWithError("the endpoint did not answer");
      return;
    }
    benchmark::DoNotOptimize(answer->body);
  }
}
BENCHMARK(BM_ToolCallDirect)->Unit(benchmark::kMicrosecond);

void BM_ToolCallThroughTheBridge(benchmark::State& state) {
  RunningEndpoint endpoint;
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    state.SkipWithError("no pipes");
    return;
  }
  std::thread relay([&] { (void)bridge::run(in[0], out[1], endpoint.config.path()); });
  const std::string line = call + "\n";
  char buffer[65536];
  for (auto _ : state) {
    (void)!::write(in[1], line.data(), line.size());
    // One answer is one line.
    for (;;) {
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0 || buffer[got - 1] == '\n') {
        break;
      }
    }
  }
  ::close(in[1]);
  relay.join();
  for (const int fd : {in[0], out[0], out[1]}) {
    ::close(fd);
  }
}
BENCHMARK(BM_ToolCallThroughTheBridge)->Unit(benchmark::kMicrosecond);

// A Claude Code file as it grows over months: many projects, each with its own settings.
std::string big_claude_file() {
  std::string text = "{\n  \"numStartups\": 412,\n  \"theme\": \"dark\",\n  \"projects\": {\n";
  for (int p = 0; p < 2000; ++p) {
    text += fmt::format(
        "    \"/home/user/work/project-{}\": {{\n      \"allowedTools\": [\"Bash(git *)\", "
        "\"Edit\"],\n      \"history\": [{}],\n      \"mcpServers\": {{}},\n      "
        "\"lastCost\": 1.50,\n      \"exampleFiles\": [\"src/main.rs\", \"README.md\"]\n    }}{}\n",
        p, std::string(2200, ' ') + "\"x\"", p + 1 < 2000 ? "," : "");
  }
  text += "  },\n  \"mcpServers\": {\"other\": {\"command\": \"npx\", \"args\": [\"x\"]}}\n}\n";
  return text;
}

void BM_LinkClaudeCode(benchmark::State& state) {
  testing::TempFolder home;
  const std::string text = big_claude_file();
  Places places;
  places.home = home.path();
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(home.path() / ".claude.json", std::ios::binary) << text;
    state.ResumeTiming();
    auto linked = agents::link(places, AgentApp::claude_code, "/usr/bin/corvalen");
    if (!linked) {
      state.SkipWithError(linked.error().c_str());
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LinkClaudeCode)->Unit(benchmark::kMillisecond);

// The plain baseline: read the file whole and write it back through a temporary file.
void BM_LinkClaudeCodePlainReadWrite(benchmark::State& state) {
  testing::TempFolder home;
  const std::string text = big_claude_file();
  const fs::path file = home.path() / ".claude.json";
  std::ofstream(file, std::ios::binary) << text;
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const fs::path temporary = home.path() / ".claude.json.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    (void)!::write(fd, bytes.data(), bytes.size());
    ::fsync(fd);
    ::close(fd);
    fs::rename(temporary, file);
  }
}
BENCHMARK(BM_LinkClaudeCodePlainReadWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalen
