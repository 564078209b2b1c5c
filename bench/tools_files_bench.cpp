// tools/call of list_files on a folder of 1,000 entries and of find_files over a project of
// 20,000 files, through the HTTP endpoint, beside the reference filesystem MCP server's
// list_directory and search_files over the same folders, all called by one official SDK client
// in the same run. The client times the calls; the counters are mean milliseconds per call and
// the ratio of ours to the reference's (the goal is at most 0.2).

#include <utility>  // Boost 1.74 needs it before its own headers

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "corvalen/json.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/process.hpp"
#include "corvalen/programs.hpp"
#include "corvalen/server.hpp"
#include "temp_folder.hpp"
#include "test_host.hpp"
#include "test_runtime.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

const std::string token = "bench-token-0123456789abcdef0123456789abcdef";

// "big" holds 1,000 files; "tree" holds 200 folders of 100 files, one in a thousand of them a
// "take" that the search finds.
void make_project(const fs::path& root) {
  fs::create_directories(root / "big");
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(root / "big" / ("still-" + std::to_string(i) + ".png")) << "x";
  }
  for (int folder = 0; folder < 200; ++folder) {
    const fs::path place = root / "tree" / ("scene-" + std::to_string(folder));
    fs::create_directories(place);
    for (int i = 0; i < 100; ++i) {
      const int n = folder * 100 + i;
      const std::string name = n % 1000 == 7 ? "take-" + std::to_string(n) + ".wav"
                                             : "shot-" + std::to_string(n) + ".mp4";
      std::ofstream(place / name) << "x";
    }
  }
}

double figure(const json::Value& out, std::string_view key) {
  const json::Value* value = out.if_object()->find(key);
  return value != nullptr ? value->as_f64().value_or(-1) : -1;
}

void BM_FileToolsBesideReferenceServer(benchmark::State& state) {
  const auto node = programs::find("CORVALEN_NODE", "node");
  const fs::path client = CORVALEN_BENCH_CLIENT_DIR;
  if (!node || !fs::exists(client / "node_modules")) {
    state.SkipWithError("needs node and npm ci in bench/mcp_files (scripts/setup.sh)");
    return;
  }
  testing::TempFolder folder;
  make_project(folder.path());
  auto opened = OpenProject::open(folder.path());
  if (!opened) {
    state.SkipWithError("cannot open the project");
    return;
  }
  testing::TestRuntime runtime;
  auto started = server::start(runtime.io(), runtime.blocking(), token,
                               std::make_shared<testing::OpenHost>(std::move(*opened)), 0);
  if (!started) {
    state.SkipWithError("cannot start the server");
    return;
  }
  json::Value out;
  for (auto _ : state) {
    process::Command command;
    command.program = *node;
    command.args = {(client / "bench.mjs").string()};
    command.working_folder = client;
    command.environment = {{"CORVALEN_MCP_URL", started->url()},
                           {"CORVALEN_MCP_TOKEN", token},
                           {"CORVALEN_ROOT", folder.path().string()},
                           {"CORVALEN_LIST", "big"},
                           {"CORVALEN_QUERY", "take"},
                           {"CORVALEN_ROUNDS", "20"}};
    const auto ran = process::run(command);
    if (!ran || !ran->status.success()) {
      state.SkipWithError(ran ? ran->error.c_str() : ran.error().message.c_str());
      return;
    }
    auto parsed = json::parse(ran->output);
    if (!parsed) {
      state.SkipWithError("the client answered no figures");
      return;
    }
    out = std::move(*parsed);
  }
  for (std::string_view key :
       {"list_ours", "list_reference", "find_ours", "find_reference", "listed", "found"}) {
    state.counters[std::string(key)] = figure(out, key);
  }
  state.counters["list_ratio"] = figure(out, "list_ours") / figure(out, "list_reference");
  state.counters["find_ratio"] = figure(out, "find_ours") / figure(out, "find_reference");
}

BENCHMARK(BM_FileToolsBesideReferenceServer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalen
