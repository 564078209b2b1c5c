#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app_fixture.hpp"
#include "corvalen/app_host.hpp"
#include "corvalen/json.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::file_text;
using testing::put_file;

class AppHostMark : public AppFixture {
 protected:
  // A listed project (not open) whose project.json holds `manifest`.
  fs::path listed(const std::string& manifest) {
    const fs::path root = project("Film");
    put_file(root / "corvalen" / "project.json", manifest);
    app_->save_roots({root.string()});
    return root;
  }
};

TEST_F(AppHostMark, FollowsTheTableOfFlags) {
  using Flag = std::optional<bool>;
  struct Case {
    bool pinned_before;
    bool done_before;
    Flag pinned;
    Flag done;
    bool pinned_after;
    bool done_after;
  };
  const Case cases[] = {
      {true, false, {}, {}, true, false},        {true, true, {}, {}, false, true},
      {true, true, {}, false, false, false},     {true, false, {}, false, true, false},
      {true, false, {}, true, false, true},      {false, true, true, {}, true, false},
      {false, true, true, false, true, false},   {true, true, false, {}, false, true},
      {true, false, false, false, false, false}, {true, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    json::Object manifest;
    manifest.set("title", "Film");
    manifest.set("extra", json::Array{1, 2});
    manifest.set("pinned", c.pinned_before);
    manifest.set("done", c.done_before);
    const fs::path root = listed(json::to_string(json::Value(manifest)));
    shell_->clear_events();

    ASSERT_TRUE(app_->mark(root.string(), c.pinned, c.done).has_value());
    const json::Value after = json::parse(file_text(root / "corvalen" / "project.json")).value();
    const json::Object& fields = *after.if_object();
    // Only true flags are written; the title and unknown keys stay.
    EXPECT_EQ(fields.contains("pinned"), c.pinned_after);
    EXPECT_EQ(fields.contains("done"), c.done_after);
    EXPECT_EQ(*fields.find("title"), json::Value("Film"));
    EXPECT_EQ(*fields.find("extra"), json::Value(json::Array{1, 2}));
    EXPECT_EQ(shell_->events(), (std::vector<testing::EmittedEvent>{{"projects-changed", "null"}}));
    fs::remove_all(root);
  }
}

TEST_F(AppHostMark, RefusesPinnedAndDoneTogetherChangingNothing) {
  const std::string manifest = R"({"title": "Film"})";
  const fs::path root = listed(manifest);
  auto refused = app_->mark(root.string(), true, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ProjectError(ProjectError::PinnedAndDone{}).message());
  EXPECT_EQ(file_text(root / "corvalen" / "project.json"), manifest);
  EXPECT_TRUE(shell_->events().empty());
}

TEST_F(AppHostMark, LeavesAnInvalidManifestAsItIs) {
  const std::string manifest = "{\"title\": \"Film\",}";
  const fs::path root = listed(manifest);
  auto refused = app_->mark(root.string(), true, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "\"corvalen/project.json\" is not valid JSON (" +
                                 json::parse(manifest).error() +
                                 "), so it was left as it is; fix it with write_text_file first");
  EXPECT_EQ(file_text(root / "corvalen" / "project.json"), manifest);
}

TEST_F(AppHostMark, RefusesWhatIsNeitherOpenNorListed) {
  const fs::path stray = project("Stray");
  auto refused = app_->mark(stray.string(), true, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), stray.string() + " is not in the project list");
  EXPECT_FALSE(fs::exists(stray / "corvalen" / "project.json"));

  app_->save_roots({"/gone/away"});
  EXPECT_TRUE(app_->mark("/gone/away", true, {}).error().starts_with("cannot open /gone/away: "));
}

TEST_F(AppHostMark, MarksTheOpenProjectAndMakesItsMetadataFolder) {
  const fs::path root = places_.path() / "Bare";
  fs::create_directories(root);
  ASSERT_TRUE(app_->open(root.string()).has_value());
  app_->save_roots({});
  ASSERT_TRUE(app_->mark(root.string(), {}, true).has_value());
  EXPECT_EQ(file_text(root / "corvalen" / "project.json"), "{\n  \"done\": true\n}\n");
}

}  // namespace
}  // namespace corvalen
