/*
 * Sends tool calls through tools::call with a fake host and checks both sides: the result that
 * goes back and what the host was asked to do. Arguments are written as JSON text and turned into
 * an object, and each answer is unpacked by text_of, or by failure when a refusal is expected. The
 * host records project requests, setting changes and updates, and can be given errors to return,
 * so a test can show that a refused call never reached it. The remaining tests need no host: they
 * check how answers and errors become results, and how update_app's arguments become an update
 * request.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/tools.hpp"
#include "corvalen/update_arguments.hpp"
#include "tools_fake_host.hpp"

namespace corvalen {
namespace {

using testing::FakeHost;
using testing::object_of;

// The text of a result's one content element, after checking the result's shape.
std::string text_of(const json::Value& result, bool is_error) {
  const json::Object* o = result.if_object();
  // A non-fatal check followed by a return, because the fatal kind cannot be used in a function
  // that returns a value.
  EXPECT_NE(o, nullptr);
  if (o == nullptr) {
    return {};
  }
  const json::Value* flag = o->find("isError");
  const json::Value* all = o->find("content");
  const json::Array* content = all != nullptr ? all->if_array() : nullptr;
  // The null checks come before anything is dereferenced, and a result of the wrong shape is
  // printed whole. After this block content is known to be an array with exactly one element.
  if (flag == nullptr || *flag != json::Value(is_error) || content == nullptr ||
      content->size() != 1) {
    ADD_FAILURE() << json::to_string(result);
    return {};
  }
  const json::Object& element = *(*content)[0].if_object();
  EXPECT_EQ(*element.find("type"), json::Value("text"));
  // With type and text both read, a size of two means that the element carries nothing else.
  EXPECT_EQ(element.size(), 2u);
  return *element.find("text")->if_string();
}

std::string failure(const json::Value& result) {
  // A refusal has no structured content; this is checked here so that every test that expects a
  // failure checks it as well.
  EXPECT_EQ(result.if_object()->find("structuredContent"), nullptr);
  return text_of(result, true);
}

// Each test gets a fixture of its own and with it a new host, so counts and records start afresh.
// No project is open until a test opens one.
class ToolCalls : public ::testing::Test {
 protected:
  json::Value call(std::string_view name, std::string_view arguments = "{}") {
    return tools::call(host_, name, object_of(arguments));
  }
  // Shared with tools::call, while the fixture keeps its own pointer so that a test can prepare
  // the host before a call and read its records afterwards.
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
};

TEST(ToolResults, AnswersAreWrittenAsPrettyJson) {
  struct Case {
    json::Value answer;
    std::string_view text;
    bool structured;
  };
  json::Object object;
  // Set as b, then a, but expected as a, then b: the written text follows the keys, not the order
  // of setting.
  object.set("b", json::Array{1, 2});
  object.set("a", "x");
  // Only an object is repeated as structured content. A string, null, an array or a number is
  // given as text alone, and a string keeps its JSON quotes there.
  const Case cases[] = {
      {object, "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ]\n}", true},
      {json::Value("projects/Video"), "\"projects/Video\"", false},
      {json::Value(), "null", false},
      {json::Array{json::Object{}}, "[\n  {}\n]", false},
      {json::Value(2.5), "2.5", false},
  };
  for (const Case& c : cases) {
    const json::Value r = tools::result(c.answer);
    EXPECT_EQ(text_of(r, false), c.text);
    const json::Value* structured = r.if_object()->find("structuredContent");
    if (c.structured) {
      ASSERT_NE(structured, nullptr);
      EXPECT_EQ(*structured, c.answer);
      EXPECT_EQ(json::parse(text_of(r, false)), c.answer);
    } else {
      EXPECT_EQ(structured, nullptr) << c.text;
    }
  }
  // An empty object is still an object, so it gets structuredContent, unlike null.
  EXPECT_EQ(json::to_string(tools::result(json::Object{})),
            R"({"content":[{"text":"{}","type":"text"}],"isError":false,"structuredContent":{}})");
  // The message becomes the text as it is, not as a JSON string; the backslashes in the expected
  // output come only from writing the result itself as JSON.
  const tools::ToolResult<json::Value> refused =
      std::unexpected(tools::ToolError("\"path\" is required and must be a string"));
  EXPECT_EQ(json::to_string(tools::result(refused)),
            R"({"content":[{"text":"\"path\" is required and must be a string","type":"text"}],)"
            R"("isError":true})");
}

TEST(ToolResults, ErrorsOfTheModelKeepTheirText) {
  const ProjectError missing(ProjectError::NotFound{"media/a.png"});
  EXPECT_EQ(tools::ToolError(missing).message, missing.message());
  EXPECT_EQ(tools::ToolError(ExportError(ExportError::NoFfmpeg{})).message,
            "exporting needs ffmpeg, which was not found. Install it (`brew install ffmpeg` on a "
            "Mac, `winget install ffmpeg` on Windows) and export again");
  EXPECT_EQ(tools::ToolError(ExportError(ExportError::Empty{})).message,
            "the timeline is empty, so there is nothing to export");
  EXPECT_EQ(tools::ToolError(ExportError(ExportError::Failed{"bad codec"})).message,
            "ffmpeg could not export the timeline: bad codec");
  // An export that failed because of the project passes on the project error's message with
  // nothing added, while a failure of ffmpeg gets a sentence before its reason.
  EXPECT_EQ(tools::ToolError(ExportError(ExportError::Project{missing})).message,
            missing.message());
}

TEST_F(ToolCalls, UnknownNamesAreRefusedWithOrWithoutAProject) {
  // The same host serves both rounds, closed first and then with a project, and the answers must
  // not differ. Names are matched exactly, case included, and an empty name is refused like any
  // other unknown one.
  for (bool open : {false, true}) {
    if (open) {
      host_->open_empty_project();
    }
    EXPECT_EQ(failure(call("list_file")), "there is no tool called \"list_file\"");
    EXPECT_EQ(failure(call("Get_Settings")), "there is no tool called \"Get_Settings\"");
    EXPECT_EQ(failure(call("")), "there is no tool called \"\"");
  }
}

TEST_F(ToolCalls, ProjectToolsNeedAnOpenProject) {
  EXPECT_EQ(failure(call("list_files", R"({"path": ""})")),
            "no project is open in Corvalen. Call open_project with the project's folder, or "
            "create_project for a new one.");
  // The call also lacks the path that show_in_app requires, yet the answer is about the project:
  // an open project is asked for before the arguments are looked at.
  EXPECT_EQ(failure(call("show_in_app")), tools::no_project_message());
  // One request per call, and none repeated after the refusal.
  EXPECT_EQ(host_->project_calls, 2);
}

TEST_F(ToolCalls, ToolsWithoutTheirWorkSayItIsNotBuilt) {
  host_->open_empty_project();
  // keep_take is called without the arguments it requires and still gets this answer, so the
  // arguments are not checked first.
  for (std::string_view name : {"list_files", "get_project", "open_project", "keep_take"}) {
    EXPECT_EQ(failure(call(name)), "the tool \"" + std::string(name) +
                                       "\" is not built into this version of Corvalen yet");
  }
}

TEST_F(ToolCalls, GetSettingsDescribesTheSettingsWhateverTheArguments) {
  host_->stored = Settings{.show_archive = true};
  // The argument zoom is unknown, and get_settings ignores it, where change_settings would refuse
  // it.
  const json::Value r = call("get_settings", R"({"zoom": 3})");
  const std::string text = text_of(r, false);
  EXPECT_EQ(json::parse(text), *r.if_object()->find("structuredContent"));
  EXPECT_EQ(json::parse(text), json::parse(R"({"settings": [
    {"description": "List projects in the groups the agent gives them, such as History videos, instead of one list by recent activity.",
     "group": "Project list", "label": "Group projects", "name": "group_projects",
     "section": "General", "value": false},
    {"description": "Show files and folders whose names start with a dot in the files panel.",
     "group": "Files panel", "label": "Show hidden files", "name": "show_hidden_files",
     "section": "General", "value": false},
    {"description": "Show what was archived at the bottom of the files panel, to restore it or delete it for good.",
     "group": "Files panel", "label": "Show archive", "name": "show_archive",
     "section": "General", "value": true}]})"));
  // Settings can be read with no project open, and the host is not even asked for one.
  EXPECT_EQ(host_->project_calls, 0);

  // The host's own words become the whole message, with nothing put before or after them.
  host_->read_failure = "Corvalen couldn't read its settings (settings.json): bad";
  EXPECT_EQ(failure(call("get_settings")), *host_->read_failure);
}

TEST_F(ToolCalls, ChangeSettingsChangesWhatItNames) {
  const json::Value r = call("change_settings", R"({"show_hidden_files": true})");
  ASSERT_EQ(host_->changes.size(), 1u);
  // The change holds only the setting that was named; the other two are left out of it, not sent
  // as false. The answer then describes all the settings as they are after the change.
  EXPECT_EQ(host_->changes[0], (settings::Change{{Setting::show_hidden_files, true}}));
  EXPECT_EQ(*r.if_object()->find("structuredContent"),
            tools::settings::describe(Settings{.show_hidden_files = true}));
  EXPECT_EQ(json::parse(text_of(r, false)),
            tools::settings::describe(Settings{.show_hidden_files = true}));

  host_->save_failure = "Corvalen couldn't save its settings: disk full";
  EXPECT_EQ(failure(call("change_settings", R"({"group_projects": false})")), *host_->save_failure);
  EXPECT_EQ(host_->project_calls, 0);
}

TEST_F(ToolCalls, ChangeSettingsRefusesBeforeChangingAnything) {
  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  // Nothing is changed unless every key passes: show_archive is good and comes before zoom, yet
  // the call is refused as a whole. In the last rows ascending order decides, since a capital G
  // sorts before a small s, so "Group_projects" is reported and the bad value of show_archive is
  // not. A null counts as a wrong value here, not as an argument left out.
  const Case cases[] = {
      {"{}", "name at least one setting to change; get_settings lists them"},
      {R"({"show_archive": true, "zoom": 2})",
       "there is no setting called \"zoom\"; the settings are group_projects, show_hidden_files, "
       "show_archive"},
      {R"({"show_archive": "yes"})", "\"show_archive\" must be true or false"},
      {R"({"group_projects": null})", "\"group_projects\" must be true or false"},
      // Keys are checked in ascending order, each by name first and value second.
      {R"({"show_archive": 1, "Group_projects": true})",
       "there is no setting called \"Group_projects\"; the settings are group_projects, "
       "show_hidden_files, show_archive"},
      {R"({"show_hidden_files": true, "group_projects": 0})",
       "\"group_projects\" must be true or false"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(call("change_settings", c.arguments)), c.message) << c.arguments;
  }
  EXPECT_TRUE(host_->changes.empty());
}

TEST(UpdateArguments, ReleaseBranches) {
  // Case and blanks around the name do not matter, and refs/ and then heads/ may each stand before
  // it once: " refs/heads/release\t" comes down to release. A second heads/, the two in the other
  // order, or a remote's name in front make it another branch.
  for (std::string_view branch :
       {"release", "Release", " refs/heads/release\t", "heads/RELEASE", "refs/release"}) {
    EXPECT_TRUE(update::is_release_branch(branch)) << branch;
  }
  for (std::string_view branch : {"origin/release", "release-2", "refs/heads/heads/release",
                                  "heads/refs/release", "", "master"}) {
    EXPECT_FALSE(update::is_release_branch(branch)) << branch;
  }
}

TEST(UpdateArguments, RefusedInTheOrderOfTheRules) {
  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  // The first rows break several rules at once to fix which is reported: the run id's range, then
  // what a release excludes, then run_id beside branch or build, then build beside check_only, and
  // last a build of release. So run_id 0 wins over everything else in the first row. Among the
  // reading failures, 12.0 is refused although it is whole, and check_only may not be null.
  const Case cases[] = {
      {R"({"run_id": 0, "source": "release", "build": true, "check_only": true})",
       "run_id must be the run's id, a whole number above 0"},
      {R"({"source": "release", "build": true})",
       "branch, run_id and build are for source ci; a release has neither"},
      {R"({"source": "release", "branch": "dev"})",
       "branch, run_id and build are for source ci; a release has neither"},
      {R"({"source": "release", "run_id": 4})",
       "branch, run_id and build are for source ci; a release has neither"},
      {R"({"run_id": 4, "branch": "dev"})", "give either a run_id or a branch to build, not both"},
      {R"({"run_id": 4, "build": true, "check_only": true})",
       "give either a run_id or a branch to build, not both"},
      {R"({"build": true, "check_only": true, "branch": "release"})",
       "build starts a build, so it cannot also be check_only"},
      {R"({"build": true, "branch": "refs/heads/Release"})",
       "a build of release publishes it and redeploys example.org, so update_app never starts "
       "one; it builds trial builds of other branches only"},
      // Reading failures name the reader.
      {R"({"check_only": null})", "update_app: invalid type: null, expected a boolean"},
      {R"({"force": "true"})", "update_app: invalid type: string \"true\", expected a boolean"},
      {R"({"zoom": 1, "force": true})",
       "update_app: unknown field `zoom`, expected one of `source`, `branch`, `run_id`, "
       "`check_only`, `build`, `force`"},
      {R"({"source": "beta"})",
       "update_app: unknown variant `beta`, expected one of `release`, `ci`"},
      {R"({"source": 1})", "update_app: invalid type: integer `1`, expected variant identifier"},
      {R"({"run_id": -3})", "update_app: invalid value: integer `-3`, expected u64"},
      {R"({"run_id": 12.0})", "update_app: invalid type: floating point `12.0`, expected u64"},
      {R"({"run_id": 1e3})", "update_app: invalid type: floating point `1000.0`, expected u64"},
      {R"({"branch": 5})", "update_app: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    testing::expect_refused(tools::update_request(object_of(c.arguments), "example.org"), c.message,
                            c.arguments);
  }
}

TEST(UpdateArguments, TheRequestPassedOn) {
  struct Case {
    std::string_view arguments;
    UpdateRequest expected;
  };
  // Without a source, a run_id, a branch or build makes it ci, while check_only and force do not.
  // Null counts as left out for source, branch and run_id. A blank branch counts as none, so a
  // release accepts it, but " dev " is passed on with its blanks. The branch release is fine as
  // long as no build is asked for.
  const Case cases[] = {
      {"{}", {}},
      {R"({"source": null, "branch": null, "run_id": null})", {}},
      {R"({"source": "release", "check_only": true, "force": true})",
       {.source = UpdateSource::release, .check_only = true, .force = true}},
      {R"({"source": "ci"})", {.source = UpdateSource::ci}},
      {R"({"run_id": 12, "check_only": true})",
       {.source = UpdateSource::ci, .run_id = 12, .check_only = true}},
      {R"({"branch": "   ", "source": "release"})", {.source = UpdateSource::release}},
      {R"({"branch": " dev ", "build": true})",
       {.source = UpdateSource::ci, .branch = " dev ", .build = true}},
      {R"({"build": true})", {.source = UpdateSource::ci, .build = true}},
      {R"({"branch": "release"})", {.source = UpdateSource::ci, .branch = "release"}},
  };
  for (const Case& c : cases) {
    // A refusal never equals a request, so a case that is wrongly refused fails here too.
    EXPECT_EQ(tools::update_request(object_of(c.arguments), "example.org"), c.expected)
        << c.arguments;
  }
}

TEST_F(ToolCalls, UpdateAppIsCheckedWithoutAProjectAndCarriedOutByTheHost) {
  EXPECT_EQ(failure(call("update_app", R"({"run_id": 0})")),
            "run_id must be the run's id, a whole number above 0");
  // Only the start is compared, because the name of the site comes next and this test does not set
  // it.
  EXPECT_TRUE(failure(call("update_app", R"({"build": true, "branch": "release"})"))
                  .starts_with("a build of release publishes it and redeploys "));
  // Both calls above were refused while their arguments were being checked, so the host has seen
  // neither.
  EXPECT_TRUE(host_->updates.empty());

  json::Object report;
  report.set("source", "ci");
  host_->update_answer = report;
  EXPECT_EQ(text_of(call("update_app", R"({"run_id": 7, "check_only": true})"), false),
            "{\n  \"source\": \"ci\"\n}");
  // An error from the host becomes the message of a failed call, word for word.
  host_->update_answer = std::unexpected(std::string("an update is already under way"));
  EXPECT_EQ(failure(call("update_app", R"({"check_only": true})")),
            "an update is already under way");
  // Both calls that passed the checks are recorded in order, even the one the host turned down.
  // The first shows the source ci that its run_id brought with it; the second leaves the source
  // unset.
  EXPECT_EQ(host_->updates, (std::vector<UpdateRequest>{
                                {.source = UpdateSource::ci, .run_id = 7, .check_only = true},
                                {.check_only = true},
                            }));
  EXPECT_EQ(host_->project_calls, 0);
}

}  // namespace
}  // namespace corvalen
