/*
 * Drives the command table the way a page does, by command name and JSON argument text, and checks
 * the JSON or the error text that comes back. Each request is parsed, dispatched and waited for in
 * one helper, and two thin wrappers on top of it demand success or failure. The tests share one
 * fixture: an app host over a temporary configuration folder, an opener that records what it is
 * asked to open, and a runtime. Commands that act on project files need a project opened first, so
 * those tests begin by making one on disk and opening it.
 */
#include "corvalen/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "app_fixture.hpp"
#include "corvalen/process.hpp"
#include "corvalen/programs.hpp"
#include "corvalen/timeline.hpp"
#include "recording_shell.hpp"
#include "scoped_variable.hpp"
#include "timeline_builders.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using ::testing::HasSubstr;

// Writes a file, making its folders.
void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The qualifier picks the fixture's helper; an unqualified call would find this function again
  // and recurse without end. Inside this namespace `testing` means corvalen::testing, which is why
  // the gmock names are written with a leading `::`.
  testing::put_file(path, text);
}
using ::testing::StartsWith;

class Commands : public testing::AppFixture {
 protected:
  Commands() : table_(app_, opener_, runtime_) {}

  // The command's answer; none when the table does not know the name.
  std::optional<CommandAnswer> call(const std::string& name, std::string_view args = "{}") {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    // The callback owns a share of the promise, so it stays copyable although std::promise can
    // only be moved, and the promise lives as long as any copy of the callback.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answered = promise->get_future();
    // A command must answer exactly once: a second set_value on the same promise throws
    // std::future_error.
    CommandReply reply = [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); };
    // An unknown name gets no reply, so this returns before the wait instead of sitting out its
    // full minute.
    if (!table_.dispatch(name, std::move(*parsed), reply)) {
      return std::nullopt;
    }
    // One limit serves every command, from a settings read to an export that renders a video.
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    return answered.get();
  }
  // Demands success and returns the answer itself. After an error the returned value still holds
  // that error, so a comparison in the caller fails too; only an unknown name is replaced by an
  // empty string.
  CommandAnswer ok(const std::string& name, std::string_view args = "{}") {
    auto answer = call(name, args);
    EXPECT_TRUE(answer && answer->has_value())
        << name << ": " << (answer && !answer->has_value() ? answer->error() : "not handled");
    return answer.value_or(CommandAnswer(""));
  }
  // The mirror of ok(): demands an error and returns its text. A success or an unknown name gives
  // an empty string, so the caller's comparison with a message fails as well.
  std::string failure(const std::string& name, std::string_view args = "{}") {
    auto answer = call(name, args);
    EXPECT_TRUE(answer && !answer->has_value()) << name << " answered " << (answer ? **answer : "");
    return answer && !answer->has_value() ? answer->error() : std::string();
  }

  // The result includes its own quotation marks, so callers splice it straight into argument text:
  // Shots becomes "Shots", quotes and all.
  static std::string json_text(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
  }
  fs::path open_project(std::string_view name) {
    // Symlinks are resolved before the path is sent, so the root that tests compare with is the
    // same text the command received. The folder has to exist by then, which project() sees to.
    const fs::path root = fs::canonical(project(name));
    ok("project_open", "{\"path\":" + json_text(root.string()) + "}");
    return root;
  }

  // Both stand above table_ because members are built in declaration order and the table's
  // constructor takes them; below it, they would be passed before they were constructed.
  // Destruction runs the other way, so the table goes first.
  testing::RecordingOpener opener_;
  Runtime runtime_;
  CommandTable table_;
};

TEST_F(Commands, TheTableHasItsFifteenNamesAndNoOthers) {
  EXPECT_EQ(commands::names().size(), 15u);
  for (const std::string_view name : commands::names()) {
    // Having a value means only that the name was recognized, since an error answer counts too.
    // The number given as `path` makes a command such as project_open stop at its arguments.
    EXPECT_TRUE(call(std::string(name), "{\"path\":4}").has_value()) << name;
  }
  EXPECT_FALSE(call("window_close").has_value());
  // Names match by exact case.
  EXPECT_FALSE(call("Project_current").has_value());
}

// No project is open here, yet fs_import and project_request complain about their arguments rather
// than the missing project. That fixes the order of the checks: arguments first, then the project.
TEST_F(Commands, ArgumentsAreReadBeforeAnyWork) {
  const struct {
    std::string name;
    std::string args;
    std::string message;
  } cases[] = {
      {"project_open", "{}",
       "invalid argument `path` of command `project_open`: missing field `path`"},
      {"project_open", "{\"path\":4}",
       "invalid argument `path` of command `project_open`: invalid type: integer `4`, expected a "
       "string"},
      {"project_mark", "{\"path\":\"/p\",\"pinned\":\"yes\"}",
       "invalid argument `pinned` of command `project_mark`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"fs_import", "{\"sources\":\"/a\",\"folder\":\"\"}",
       "invalid argument `sources` of command `fs_import`: invalid type: string \"/a\", expected "
       "a sequence"},
      {"fs_import", "{\"sources\":[\"/a\"]}",
       "invalid argument `folder` of command `fs_import`: missing field `folder`"},
      {"settings_change", "{\"change\":{\"dark_mode\":true}}",
       "invalid argument `change` of command `settings_change`: unknown variant `dark_mode`, "
       "expected one of `group_projects`, `show_hidden_files`, `show_archive`"},
      {"settings_change", "{\"change\":{\"show_archive\":1}}",
       "invalid argument `change` of command `settings_change`: invalid type: integer `1`, "
       "expected a boolean"},
      {"agent_link", "{\"agent\":\"vim\"}",
       "invalid argument `agent` of command `agent_link`: unknown variant `vim`, expected one of "
       "`claudeCode`, `claudeDesktop`, `codex`"},
      {"project_request", "{\"request\":{}}",
       "invalid argument `request` of command `project_request`: missing field `request`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.name, c.args), c.message) << c.name << " " << c.args;
  }
  // Two of the cases are refused settings changes, one of them naming a real setting with a wrong
  // value; neither may leave a file behind.
  EXPECT_FALSE(fs::exists(dir() / "settings.json"));
}

TEST_F(Commands, WithoutAnOpenProject) {
  EXPECT_EQ(ok("project_current"), "null");
  // These arguments are well formed, so the refusal can only come from the missing project. Even
  // an import with no sources is refused, while project_current answers null instead of failing.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"export_timeline", "{\"path\":\"Video\"}"},
           {"fs_import", "{\"sources\":[],\"folder\":\"\"}"},
           {"fs_reveal", "{\"path\":\"\"}"},
           {"project_request", "{\"request\":{\"request\":\"list\",\"path\":\"\"}}"}}) {
    EXPECT_EQ(failure(name, args), "no project is open") << name;
  }
}

TEST_F(Commands, ProjectsOpenListForgetAndMark) {
  const fs::path root = open_project("Trip");
  const std::string info = "{\"name\":\"Trip\",\"root\":" + json_text(root.string()) +
                           ",\"setUp\":false,\"updated\":false,\"pinned\":false,\"done\":false}";
  EXPECT_EQ(ok("project_current"), info);
  EXPECT_THAT(failure("project_open", "{\"path\":\"/no/such/folder\"}"),
              StartsWith("cannot open /no/such/folder: "));
  // A failed open leaves the earlier project open and unchanged.
  EXPECT_EQ(ok("project_current"), info);

  // The closing brace is left off so that each use can add fields: the mark appends pinned and
  // done, the forget only closes the object.
  const std::string path = "{\"path\":" + json_text(root.string());
  EXPECT_EQ(ok("project_mark", path + ",\"pinned\":true,\"done\":null}"), "null");
  EXPECT_THAT(*ok("project_list"), HasSubstr("\"pinned\":true"));
  EXPECT_THAT(*ok("project_list"), StartsWith("[{\"name\":\"Trip\""));
  // Forgetting a folder that was never remembered succeeds and changes nothing.
  EXPECT_EQ(ok("project_forget", "{\"path\":\"/never/remembered\"}"), "null");
  EXPECT_EQ(ok("project_forget", path + "}"), "null");
  EXPECT_EQ(ok("project_list"), "[]");
  // Forgetting takes the project off the list but does not close it. The text matches the first
  // answer, so `pinned` is false again although it was set to true above.
  EXPECT_EQ(ok("project_current"), info);
}

TEST_F(Commands, ProjectRequestsAnswerTheHandlersValue) {
  open_project("Trip");
  EXPECT_EQ(ok("project_request",
               "{\"request\":{\"request\":\"createFolder\",\"parent\":\"\",\"name\":\"Shots\"}}"),
            "\"Shots\"");
  // A request may also be an array, with the name first and the fields by position; this is the
  // same as an object with request "list" and an empty path.
  EXPECT_THAT(*ok("project_request", "{\"request\":[\"list\",\"\"]}"),
              HasSubstr("\"path\":\"Shots\""));
  EXPECT_EQ(
      failure("project_request", "{\"request\":{\"request\":\"readText\",\"path\":\"../x\"}}"),
      "\"../x\" leaves the project folder");
}

TEST_F(Commands, ImportCopiesFilesAndFolders) {
  const fs::path root = open_project("Trip");
  testing::TempFolder computer;
  const fs::path& from = computer.path();
  put_file(from / "clip.mp4", "video");
  put_file(from / "more/clip.mp4", "other");
  put_file(from / "Shots/a.png", "a");
  put_file(from / "Shots/deep/b.png", "b");
  fs::create_symlink(from / "clip.mp4", from / "link.mp4");

  const auto sources = [&](std::vector<fs::path> list) {
    std::string out = "[";
    for (const fs::path& source : list) {
      // The text starts as a lone bracket, so a size above 1 means an entry is already there and a
      // comma is needed.
      out += (out.size() > 1 ? "," : "") + json_text(source.string());
    }
    return out + "]";
  };
  // Four naming rules in one call: a second clip.mp4 becomes "clip 2.mp4" instead of overwriting
  // the first, a trailing slash on Shots/ does not lose the folder's name, a link keeps its own
  // name, and the destination is created when it is missing.
  EXPECT_EQ(ok("fs_import", "{\"sources\":" +
                                sources({from / "clip.mp4", from / "more/clip.mp4", from / "Shots/",
                                         from / "link.mp4"}) +
                                ",\"folder\":\"media/in\"}"),
            "[\"media/in/clip.mp4\",\"media/in/clip 2.mp4\",\"media/in/Shots\","
            "\"media/in/link.mp4\"]");
  EXPECT_EQ(file_text(root / "media/in/clip 2.mp4"), "other");
  EXPECT_EQ(file_text(root / "media/in/Shots/deep/b.png"), "b");
  // The link is followed, so the project receives a regular file with the target's contents and
  // does not depend on a path outside it.
  EXPECT_FALSE(fs::is_symlink(root / "media/in/link.mp4"));
  EXPECT_EQ(file_text(root / "media/in/link.mp4"), "video");

  // With nothing to import, the destination folder is not created either.
  EXPECT_EQ(ok("fs_import", "{\"sources\":[],\"folder\":\"empty\"}"), "[]");
  EXPECT_FALSE(fs::exists(root / "empty"));
}

TEST_F(Commands, ImportRefusals) {
  const fs::path root = open_project("Trip");
  testing::TempFolder computer;
  put_file(computer.path() / "ok.txt", "fine");
  ASSERT_EQ(::mkfifo((computer.path() / "pipe").c_str(), 0600), 0);

  // The root folder has no last component to name the copy after.
  EXPECT_EQ(failure("fs_import", "{\"sources\":[\"/\"],\"folder\":\"\"}"),
            "a name cannot be empty");
  // The destination is checked even when there are no sources.
  EXPECT_EQ(failure("fs_import", "{\"sources\":[],\"folder\":\"../up\"}"),
            "\"../up\" leaves the project folder");
  EXPECT_EQ(failure("fs_import", "{\"sources\":[" +
                                     json_text((computer.path() / "missing.png").string()) +
                                     "],\"folder\":\"made\"}"),
            "No such file or directory (os error 2)");
  // The destination is made before the source is found to be missing, and it stays after the
  // failure.
  EXPECT_TRUE(fs::is_directory(root / "made"));

  // A FIFO would block a worker for ever; it is refused and leaves nothing.
  EXPECT_THAT(
      failure("fs_import", "{\"sources\":[" + json_text((computer.path() / "pipe").string()) +
                               "],\"folder\":\"in\"}"),
      HasSubstr("is not a regular file"));
  EXPECT_FALSE(fs::exists(root / "in/pipe"));

  // A folder imported into itself, or into a folder of its own, would copy without end.
  put_file(root / "Shots/a.png", "a");
  // Covers the folder itself, a folder inside it that does not exist yet, and the whole project
  // imported into its own root, which is what the empty string stands for.
  for (const std::string_view folder : {"Shots", "Shots/deep", ""}) {
    const std::string source = folder.empty() ? root.string() : (root / "Shots").string();
    EXPECT_THAT(failure("fs_import", "{\"sources\":[" + json_text(source) +
                                         "],\"folder\":" + json_text(folder) + "}"),
                HasSubstr("cannot be imported into itself or a folder inside it"))
        << folder;
  }
  // The first failure ends the command; what came before stays.
  EXPECT_EQ(failure("fs_import",
                    "{\"sources\":[" + json_text((computer.path() / "ok.txt").string()) + "," +
                        json_text((computer.path() / "gone").string()) + "],\"folder\":\"part\"}"),
            "No such file or directory (os error 2)");
  EXPECT_EQ(file_text(root / "part/ok.txt"), "fine");
}

TEST_F(Commands, RevealAndLinksGoToTheOpener) {
  const fs::path root = open_project("Trip");
  put_file(root / "media/a.png", "a");
  EXPECT_EQ(ok("fs_reveal", "{\"path\":\"\"}"), "null");
  EXPECT_EQ(ok("fs_reveal", "{\"path\":\"media//a.png\"}"), "null");
  // Paths compare element by element, so the doubled slash sent above makes no difference to this
  // check.
  EXPECT_EQ(opener_.revealed(), (std::vector<fs::path>{root, root / "media/a.png"}));
  EXPECT_EQ(failure("fs_reveal", "{\"path\":\"missing.png\"}"),
            "No such file or directory (os error 2)");
  EXPECT_EQ(failure("fs_reveal", "{\"path\":\"/etc\"}"),
            "\"/etc\" is an absolute path; use a path relative to the project folder");

  EXPECT_EQ(ok("open_link", "{\"url\":\"HTTPS://example.com/a\"}"), "null");
  EXPECT_EQ(ok("open_link", "{\"url\":\"http://example.com/b\"}"), "null");
  for (const std::string_view url :
       {"mailto:me@example.com", "file:///etc/passwd", "example.com", "javascript:alert(1)", ""}) {
    EXPECT_EQ(failure("open_link", "{\"url\":" + json_text(url) + "}"),
              "only web links open from here")
        << url;
  }
  // The scheme is matched without regard to case but the address is handed over as typed, and none
  // of the refused links reached the opener.
  EXPECT_EQ(opener_.urls(),
            (std::vector<std::string>{"HTTPS://example.com/a", "http://example.com/b"}));
  opener_.fail("no browser");
  // The opener's own error text comes back as the command's error, unaltered.
  EXPECT_EQ(failure("open_link", "{\"url\":\"https://example.com\"}"), "no browser");
}

TEST_F(Commands, SettingsAndMcpStatus) {
  // Null means no settings have been saved yet. The first change writes the whole set, with the
  // untouched ones false, and counts as revision 1.
  EXPECT_EQ(ok("settings"), "null");
  EXPECT_EQ(ok("settings_change", "{\"change\":{\"show_archive\":true}}"),
            "{\"settings\":{\"group_projects\":false,\"show_hidden_files\":false,"
            "\"show_archive\":true},\"revision\":1}");
  EXPECT_EQ(ok("settings"),
            "{\"group_projects\":false,\"show_hidden_files\":false,\"show_archive\":true}");
  put_file(dir() / "settings.json", "{oops");
  // A damaged file is reported as an error, not taken for the null of a missing one.
  EXPECT_THAT(failure("settings"),
              StartsWith("Corvalen couldn't read its settings (settings.json): "));
  EXPECT_EQ(ok("mcp_status"), "{\"listening\":false}");
}

TEST_F(Commands, AgentSetupsAndLinks) {
  testing::TempFolder home;
  // All four variables point into the temporary home, so linking writes there and not into the
  // real configuration of whoever runs the tests.
  testing::ScopedVariable home_variable("HOME", home.path().string());
  testing::ScopedVariable claude("CLAUDE_CONFIG_DIR", (home.path() / "claude").string());
  testing::ScopedVariable codex("CODEX_HOME", (home.path() / "codex").string());
  testing::ScopedVariable xdg("XDG_CONFIG_HOME", (home.path() / "config").string());
  const std::string setups = *ok("agent_setups");
  EXPECT_THAT(setups, StartsWith("[{\"agent\":\"claudeCode\""));
  EXPECT_THAT(setups, HasSubstr("\"agent\":\"claudeDesktop\""));
  EXPECT_THAT(setups, HasSubstr("\"agent\":\"codex\""));
  EXPECT_THAT(*ok("agent_link", "{\"agent\":\"codex\"}"), HasSubstr("\"link\":\"linked\""));
  // The linked entry names the running executable, which here is the test program itself.
  EXPECT_THAT(file_text(home.path() / "codex/config.toml"), HasSubstr(*commands::executable()));
}

TEST_F(Commands, ATypedPathMayStartAtTheHomeFolder) {
  testing::TempFolder home;
  testing::ScopedVariable home_variable("HOME", home.path().string());
  fs::create_directories(home.path() / "Videos" / "Trip");
  EXPECT_THAT(*ok("project_open", "{\"path\":\"~/Videos/Trip\"}"),
              HasSubstr("\"root\":" + json_text((home.path() / "Videos" / "Trip").string())));
  // Only a tilde standing for the user's own home is expanded; `~nobody` is kept as typed, and so
  // it appears in the message.
  EXPECT_THAT(failure("project_open", "{\"path\":\"~nobody/Trip\"}"),
              StartsWith("cannot open ~nobody/Trip: "));
}

TEST_F(Commands, ExecutableIsThisProgram) {
  EXPECT_EQ(fs::path(*commands::executable()), fs::canonical("/proc/self/exe"));
}

// Renders a one-scene timeline with the installed ffmpeg; progress events carry the path as sent.
TEST_F(Commands, ExportTimelineReportsProgressThenAnswers) {
  const fs::path root = open_project("Trip");
  const auto ffmpeg = programs::find(programs::process_environment, programs::fixed_folders,
                                     "CORVALEN_TEST_NO_OVERRIDE", "ffmpeg");
  ASSERT_TRUE(ffmpeg.has_value());
  fs::create_directories(root / "Video/media");
  process::Command command;
  command.program = *ffmpeg;
  // The lavfi color source generates a single red 64x36 frame, so the test needs no media file of
  // its own.
  command.args = {"-hide_banner", "-loglevel", "error",
                  "-nostdin",     "-y",        "-f",
                  "lavfi",        "-i",        "color=c=red:s=64x36",
                  "-frames:v",    "1",         (root / "Video/media/red.png").string()};
  auto made = process::run(command);
  ASSERT_TRUE(made && made->status.success());
  const Timeline timeline{
      .id = "timeline-00000001",
      .scenes = {testing::scene(1, {testing::part("Visuals", "Video/media/red.png")})}};
  put_file(root / "Video/metadata.json", timeline.to_json());
  // Events recorded so far are dropped, so the ones read below belong to this export.
  shell_->clear_events();

  // The video takes its name from the folder that holds metadata.json, not from the file:
  // Video/metadata.json gives Exports/Video.mp4.
  EXPECT_EQ(ok("export_timeline", "{\"path\":\"Video/metadata.json\"}"), "\"Exports/Video.mp4\"");
  EXPECT_TRUE(fs::is_regular_file(root / "Exports/Video.mp4"));
  const auto progress = shell_->events_named("export-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& event : progress) {
    EXPECT_THAT(event.payload, StartsWith("{\"path\":\"Video/metadata.json\",\"fraction\":"));
  }
  // The last event must report exactly 1.0, so a listener can rely on seeing the end.
  EXPECT_EQ(progress.back().payload, "{\"path\":\"Video/metadata.json\",\"fraction\":1.0}");

  put_file(root / "Empty/metadata.json",
           Timeline{.id = "timeline-00000002", .scenes = {}}.to_json());
  // The folder alone is accepted as the path here. Its metadata file exists and is valid, so the
  // refusal comes from the empty scene list.
  EXPECT_EQ(failure("export_timeline", "{\"path\":\"Empty\"}"),
            "the timeline is empty, so there is nothing to export");
}

}  // namespace
}  // namespace corvalen
