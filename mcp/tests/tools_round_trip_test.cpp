// A whole project made through the real server by the official MCP TypeScript SDK client, then
// the project folder on disk compared with what the answers said.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "corvalen/base64.hpp"
#include "corvalen/json.hpp"
#include "corvalen/process.hpp"
#include "corvalen/programs.hpp"
#include "corvalen/server.hpp"
#include "temp_folder.hpp"
#include "test_runtime.hpp"
#include "tools_fake_host.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// The server is started with this token and the client gets the same one through its environment.
const std::string token = "round-trip-0123456789abcdef0123456789abcdef";

// Every file below `root`, as project paths.
std::set<std::string> files_below(const fs::path& root) {
  // A set makes the comparison independent of the order in which the folder is walked. Folders
  // themselves are skipped, so an empty one doesn't count as a difference.
  std::set<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      files.insert(fs::relative(item.path(), root).string());
    }
  }
  return files;
}

TEST(ToolRoundTrip, AProjectMadeThroughTheSdkClientIsWhatTheAnswersSaid) {
  const auto node = programs::find("CORVALEN_NODE", "node");
  ASSERT_TRUE(node.has_value()) << "node is installed by scripts/setup.sh";
  const fs::path client = CORVALEN_SDK_CLIENT_DIR;
  ASSERT_TRUE(fs::exists(client / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "scripts/setup.sh installs the SDK with npm ci in " << client;

  testing::TempFolder folders;
  const fs::path picture = folders.path() / "still.png";
  // One red pixel, the picture an agent made on the computer.
  testing::put_file(picture, base64::decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlE"
                                            "QVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
                                 .value());
  // Only the path is made here; neither the project folder nor its parent exists before the client
  // runs.
  const fs::path project = folders.path() / "Films" / "Rome";

  // The test shares ownership of the host with the server, so what was recorded can still be read
  // after the server has stopped.
  auto host = std::make_shared<testing::FakeHost>();
  std::optional<server::RunningServer> running;
  testing::TestRuntime runtime;
  {
    auto started = server::start(runtime.io(), runtime.blocking(), token, host, 0);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    running.emplace(std::move(*started));
  }

  process::Command command;
  command.program = *node;
  command.args = {(client / "round_trip.mjs").string()};
  command.working_folder = client;
  command.environment = {{"CORVALEN_MCP_URL", running->url()},
                         {"CORVALEN_MCP_TOKEN", token},
                         {"CORVALEN_PROJECT", project.string()},
                         {"CORVALEN_PICTURE", picture.string()}};
  const auto ran = process::run(command);
  // The server is stopped before any later assertion can leave the test. The runtime it was
  // started on is declared after it and would otherwise be destroyed first.
  running.reset();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  ASSERT_TRUE(ran->status.success()) << ran->status.describe() << "\n" << ran->error;

  // The client's whole standard output must be one JSON document, so a stray line printed by the
  // script fails here.
  const auto said = json::parse(ran->output);
  ASSERT_TRUE(said.has_value()) << ran->output;
  std::set<std::string> answered;
  for (const json::Value& file : *said->if_object()->find("files")->if_array()) {
    answered.insert(*file.if_string());
  }
  // Equal sets check both directions: a file on disk that no answer named fails, and so does a
  // named file that isn't there.
  EXPECT_EQ(files_below(project), answered);
  EXPECT_EQ(testing::file_text(project / "notes" / "plan.md"), "second");
  const std::string video = testing::file_text(project / "Exports" / "Cut.mp4");
  // An MP4 file begins with a four-byte box size followed by the box type, so bytes 4 to 7 spell
  // "ftyp".
  EXPECT_EQ(video.substr(4, 4), "ftyp");

  // The window heard of each change and of the export's progress under the timeline's path.
  EXPECT_FALSE(host->reported.empty());
  // This must be fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(host->progress.empty());
  EXPECT_EQ(host->progress.back().path, "Cut");
  EXPECT_EQ(host->progress.back().fraction, 1.0);
}

}  // namespace
}  // namespace corvalen
