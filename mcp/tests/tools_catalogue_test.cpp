/*
 * Pins down the tool catalogue as callers receive it: names and titles in order, hints, input
 * schemas down to their nested objects, the rule sentences in the descriptions, and the written
 * JSON. Each test asks tools::definitions() anew, directly or through by_name, and walks from a
 * descriptor to its inputSchema, its properties and a single argument. The lookups record a
 * failure and hand back an empty value when a key or type is wrong, so a test goes on and reports
 * its other mismatches too. No tool is called and no host is needed, and the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/tools.hpp"
#include "tools_fake_host.hpp"

namespace corvalen {
namespace {

using Names = std::vector<std::string>;

// Fails the test when v is not an object, yet returns an empty object so that the caller can go
// on; an ASSERT cannot be used here because it needs a function returning void. The reference
// points into v, so v must outlive it, and the fallback is static so that it lasts as well.
const json::Object& as_object(const json::Value& v) {
  static const json::Object none;
  const json::Object* o = v.if_object();
  EXPECT_NE(o, nullptr);
  return o != nullptr ? *o : none;
}

// The fallback is itself a Value, so calls can be nested: with no "inputSchema", member(member(d,
// "inputSchema"), "properties") reports both keys and yields null instead of following a null
// pointer. As with as_object, the reference is good only while v lives.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* found = as_object(v).find(key);
  EXPECT_NE(found, nullptr) << key;
  return found != nullptr ? *found : none;
}

// A value that is not a string gives an empty text and no failure of its own; the comparison the
// caller makes has to show the mismatch.
std::string text_of(const json::Value& v) {
  const std::string* s = v.if_string();
  return s != nullptr ? *s : std::string();
}

// Keeps one entry per element, an empty text for one that is not a string, so a wrong type cannot
// shorten the list unnoticed. A value that is not an array gives the same empty list as an empty
// array.
Names strings(const json::Value& v) {
  Names out;
  if (const json::Array* a = v.if_array()) {
    for (const json::Value& e : *a) {
      out.push_back(text_of(e));
    }
  }
  return out;
}

// Names come in the order the object holds them, which is ascending, so the lists they are
// compared with must be written in ascending order too.
Names keys(const json::Value& v) {
  Names out;
  for (const json::Member& m : as_object(v)) {
    out.push_back(m.key);
  }
  return out;
}

// Copies the descriptors, so references from member and property stay good as long as the map
// does, not just as long as the array from definitions(). Of two descriptors with one name emplace
// keeps the first, so a duplicate shows up as a map with fewer entries than expected.
std::map<std::string, json::Value> by_name() {
  std::map<std::string, json::Value> out;
  for (const json::Value& d : tools::definitions()) {
    out.emplace(text_of(member(d, "name")), d);
  }
  return out;
}

// Goes down three levels, and the failure output names the key that was absent: inputSchema,
// properties or the argument itself. The result points into the descriptor.
const json::Value& property(const json::Value& descriptor, std::string_view name) {
  return member(member(member(descriptor, "inputSchema"), "properties"), name);
}

TEST(ToolCatalogue, FortyFiveToolsInTheirOrderWithTheirTitles) {
  // The position counts as well as the name: row i is compared with descriptor i, so a new tool
  // has to be put in this list at the place where the catalogue has it.
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"get_project", "Get project"},
      {"list_projects", "List projects"},
      {"create_project", "Create project"},
      {"set_project", "Set project"},
      {"mark_project", "Mark project"},
      {"list_pages", "List pages"},
      {"open_project", "Open project"},
      {"get_settings", "Get settings"},
      {"change_settings", "Change settings"},
      {"list_files", "List files"},
      {"read_text_file", "Read text file"},
      {"write_text_file", "Write text file"},
      {"create_folder", "Create folder"},
      {"import_media", "Import media"},
      {"move_path", "Move"},
      {"rename_path", "Rename"},
      {"archive_path", "Archive"},
      {"create_timeline", "Create timeline"},
      {"list_timelines", "List timelines"},
      {"get_timeline", "Get timeline"},
      {"add_scene", "Add scene"},
      {"add_scenes", "Add scenes"},
      {"update_scene", "Update scene"},
      {"move_scene", "Move scene"},
      {"remove_scene", "Remove scene"},
      {"add_part", "Add part"},
      {"update_part", "Update part"},
      {"remove_part", "Remove part"},
      {"add_media_option", "Add media option"},
      {"select_media_option", "Select media option"},
      {"remove_media_option", "Remove media option"},
      {"find_files", "Find files"},
      {"undo_timeline", "Undo timeline change"},
      {"redo_timeline", "Redo timeline change"},
      {"export_timeline", "Export timeline"},
      {"create_recording", "Create recording"},
      {"list_recordings", "List recordings"},
      {"get_recording", "Get recording"},
      {"add_lines", "Add lines"},
      {"update_line", "Update line"},
      {"move_line", "Move line"},
      {"remove_line", "Remove line"},
      {"keep_take", "Keep take"},
      {"show_in_app", "Show in app"},
      {"update_app", "Update app"},
  };
  const json::Array all = tools::definitions();
  // This has to stop the test, because the loop uses one index for both lists and would read past
  // the end of the shorter one.
  ASSERT_EQ(all.size(), expected.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(text_of(member(all[i], "name")), expected[i].first) << i;
    EXPECT_EQ(text_of(member(all[i], "title")), expected[i].second) << i;
    // The whole key list is compared, so a descriptor with an extra key fails just as one that
    // lacks a key does.
    EXPECT_EQ(keys(all[i]), (Names{"annotations", "description", "inputSchema", "name", "title"}));
    EXPECT_FALSE(text_of(member(all[i], "description")).empty());
    EXPECT_TRUE(tools::exists(expected[i].first));
  }
  // Near misses of real names: one lacks the final s, the other differs only in the case of its
  // first letter. Lookup has to be exact.
  EXPECT_FALSE(tools::exists("list_file"));
  EXPECT_FALSE(tools::exists("Get_project"));
  // A second request gives an equal catalogue, in content and in order.
  EXPECT_EQ(tools::definitions(), all);
}

TEST(ToolCatalogue, HintsFollowTheName) {
  // Sets, because only membership matters here: each descriptor's hint must equal whether its name
  // is listed, so a tool left out of a set is thereby expected to have that hint false. A new tool
  // that only reads must be added here or the test fails.
  const std::set<std::string> read_only = {"get_project",     "list_projects", "list_pages",
                                           "get_settings",    "list_files",    "read_text_file",
                                           "list_timelines",  "get_timeline",  "find_files",
                                           "list_recordings", "get_recording", "show_in_app"};
  const std::set<std::string> open_world = {"import_media", "add_scene",        "add_scenes",
                                            "add_part",     "add_media_option", "update_app"};
  for (const json::Value& d : tools::definitions()) {
    const std::string name = text_of(member(d, "name"));
    const json::Value& hints = member(d, "annotations");
    EXPECT_EQ(keys(hints), (Names{"destructiveHint", "openWorldHint", "readOnlyHint"}));
    EXPECT_EQ(member(hints, "readOnlyHint"), json::Value(read_only.contains(name))) << name;
    // One name alone is destructive. Tools such as remove_scene and archive_path are expected to
    // say false.
    EXPECT_EQ(member(hints, "destructiveHint"), json::Value(name == "update_app")) << name;
    EXPECT_EQ(member(hints, "openWorldHint"), json::Value(open_world.contains(name))) << name;
  }
  // The hints come from the name, whatever the caller says of the tool.
  const json::Value made = tools::tool("update_app", "T", "D", tools::schema({}, {}), true);
  // Compared with the catalogue's own update_app, which has readOnlyHint false, this one is made
  // with true as its last argument and shows readOnlyHint true. The destructive and open-world
  // hints are true in both.
  EXPECT_EQ(json::to_string(member(made, "annotations")),
            R"({"destructiveHint":true,"openWorldHint":true,"readOnlyHint":true})");
}

// Every object schema, nested ones included, allows no other keys and lists what it requires;
// only the scene object has no required list. Returns how many scene objects were met.
int check_objects(const json::Value& schema, const std::string& where) {
  // Counts this schema and everything below it. The path in where grows with each step down, so
  // add_scenes is walked as "add_scenes", "add_scenes.scenes", "add_scenes.scenes[]",
  // "add_scenes.scenes[].parts" and so on, and a failure tells exactly which nested schema it is
  // about.
  int scenes = 0;
  const json::Object& o = as_object(schema);
  const std::string type = text_of(member(schema, "type"));
  if (type == "object") {
    EXPECT_EQ(member(schema, "additionalProperties"), json::Value(false)) << where;
    // The scene object is known by its path, not its content: an array property called scenes
    // gives its items the ending "scenes[]". Renaming that argument would send the scene object
    // into the other branch, where the absent required list fails.
    const bool is_scene = where.ends_with("scenes[]");
    if (is_scene) {
      ++scenes;
      EXPECT_EQ(keys(schema), (Names{"additionalProperties", "properties", "type"})) << where;
    } else {
      // The required key must be there even when nothing is required; get_project, for example,
      // writes an empty list.
      EXPECT_EQ(keys(schema), (Names{"additionalProperties", "properties", "required", "type"}))
          << where;
      const Names required = strings(member(schema, "required"));
      const Names properties = keys(member(schema, "properties"));
      // Since other keys are not allowed, a required name outside the properties would make a
      // schema that no arguments could satisfy.
      for (const std::string& name : required) {
        EXPECT_NE(std::find(properties.begin(), properties.end(), name), properties.end())
            << where << " requires " << name;
      }
    }
    // Goes on into every property, the scene object's included, so parts and their options are
    // held to the same rules.
    for (const json::Member& m : as_object(member(schema, "properties"))) {
      scenes += check_objects(m.value, where + "." + m.key);
    }
  } else if (type == "array") {
    scenes += check_objects(member(schema, "items"), where + "[]");
  } else {
    // What is neither object nor array has to be one of the four plain types, which ends the
    // recursion. A new type in the catalogue fails here until it is added.
    EXPECT_TRUE(type == "string" || type == "boolean" || type == "integer" || type == "number")
        << where << ": " << type;
    EXPECT_EQ(o.find("properties"), nullptr) << where;
  }
  return scenes;
}

TEST(ToolCatalogue, ObjectSchemasAreClosedAndListWhatTheyRequire) {
  int scenes = 0;
  for (const json::Value& d : tools::definitions()) {
    scenes += check_objects(member(d, "inputSchema"), text_of(member(d, "name")));
  }
  // Exactly one scene object, the items of add_scenes. Zero would mean that the exemption was
  // never used, and two that another schema had slipped in under it.
  EXPECT_EQ(scenes, 1);
}

TEST(ToolCatalogue, ArgumentNamesAndRequiredListsAreTheWireFormat) {
  struct Case {
    std::string_view tool;
    Names required;
    Names optional;
  };
  // Required names stand in the order the schema lists them, so write_text_file has path before
  // content. The order of the optional names does not matter, because they are sorted before they
  // are compared.
  const Case cases[] = {
      {"get_project", {}, {}},
      {"list_projects", {}, {}},
      {"create_project", {"path"}, {"group", "kind", "title"}},
      {"set_project", {}, {"group", "pages", "title"}},
      {"mark_project", {}, {"done", "path", "pinned"}},
      {"list_pages", {}, {}},
      {"open_project", {"path"}, {"create"}},
      {"get_settings", {}, {}},
      {"change_settings", {}, {"group_projects", "show_archive", "show_hidden_files"}},
      {"list_files", {}, {"depth", "include_archive", "include_hidden", "path"}},
      {"read_text_file", {"path"}, {}},
      {"write_text_file", {"path", "content"}, {}},
      {"create_folder", {"path"}, {}},
      {"import_media", {"source", "folder"}, {"name"}},
      {"move_path", {"path", "folder"}, {}},
      {"rename_path", {"path", "name"}, {}},
      {"archive_path", {"path"}, {}},
      {"create_timeline", {"name"}, {"folder"}},
      {"list_timelines", {}, {}},
      {"get_timeline", {"timeline"}, {}},
      {"add_scene", {"timeline"}, {"duration", "index", "notes", "parts", "script", "title"}},
      {"add_scenes", {"timeline", "scenes"}, {}},
      {"update_scene", {"timeline", "scene_id"}, {"duration", "notes", "script", "title"}},
      {"move_scene", {"timeline", "scene_id", "index"}, {}},
      {"remove_scene", {"timeline", "scene_id"}, {}},
      {"add_part", {"timeline", "scene_id", "name"}, {"continues", "index", "options"}},
      {"update_part", {"timeline", "part_id"}, {"continues", "index", "name", "trim_start"}},
      {"remove_part", {"timeline", "part_id"}, {}},
      {"add_media_option",
       {"timeline", "part_id", "source"},
       {"label", "model", "prompt", "select"}},
      {"select_media_option", {"timeline", "part_id", "option_id"}, {}},
      {"remove_media_option", {"timeline", "part_id", "option_id"}, {}},
      {"find_files", {"query"}, {"include_archive", "include_hidden"}},
      {"undo_timeline", {"timeline"}, {}},
      {"redo_timeline", {"timeline"}, {}},
      {"export_timeline", {"timeline"}, {}},
      {"create_recording", {"name"}, {"folder", "lines"}},
      {"list_recordings", {}, {}},
      {"get_recording", {"recording"}, {}},
      {"add_lines", {"recording", "lines"}, {"index"}},
      {"update_line", {"recording", "line_id"}, {"direction", "text", "title"}},
      {"move_line", {"recording", "line_id", "index"}, {}},
      {"remove_line", {"recording", "line_id"}, {}},
      {"keep_take", {"recording", "take_id"}, {"kept"}},
      {"show_in_app", {"path"}, {"full_screen", "line_id", "scene_id"}},
      {"update_app", {}, {"branch", "build", "check_only", "force", "run_id", "source"}},
  };
  const auto tools = by_name();
  // With equal sizes and every case found by name, the table covers the whole catalogue as long as
  // no case is written twice. A name that is not in the map makes at() throw, which also fails the
  // test.
  ASSERT_EQ(tools.size(), std::size(cases));
  for (const Case& c : cases) {
    const json::Value& schema = member(tools.at(std::string(c.tool)), "inputSchema");
    EXPECT_EQ(strings(member(schema, "required")), c.required) << c.tool;
    // Properties must be exactly the required and optional names together. For add_part, timeline,
    // scene_id and name join continues, index and options, and sorting gives continues, index,
    // name, options, scene_id, timeline, the order in which keys returns them.
    Names all = c.required;
    all.insert(all.end(), c.optional.begin(), c.optional.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(keys(member(schema, "properties")), all) << c.tool;
  }
}

TEST(ToolCatalogue, TypesBoundsAndEnumerations) {
  const auto tools = by_name();
  struct Case {
    std::string_view tool;
    std::string_view argument;
    std::string_view schema;  // without its description
  };
  const Case cases[] = {
      {"list_files", "depth", R"({"maximum":10,"minimum":1,"type":"integer"})"},
      {"add_scene", "index", R"({"minimum":0,"type":"integer"})"},
      {"add_scene", "duration", R"({"minimum":0.25,"type":"number"})"},
      {"update_scene", "duration", R"({"minimum":0.25,"type":"number"})"},
      {"update_part", "trim_start", R"({"minimum":0,"type":"number"})"},
      {"move_scene", "index", R"({"minimum":0,"type":"integer"})"},
      {"move_line", "index", R"({"minimum":0,"type":"integer"})"},
      {"update_app", "run_id", R"({"minimum":1,"type":"integer"})"},
      {"update_app", "source", R"({"enum":["release","ci"],"type":"string"})"},
      {"create_project", "kind", R"({"enum":["history","ambient"],"type":"string"})"},
      {"set_project", "pages", R"({"items":{"type":"string"},"type":"array"})"},
      {"set_project", "title", R"({"type":"string"})"},
      {"mark_project", "pinned", R"({"type":"boolean"})"},
      {"read_text_file", "path", R"({"type":"string"})"},
      {"update_line", "direction", R"({"type":"string"})"},
      {"keep_take", "kept", R"({"type":"boolean"})"},
  };
  for (const Case& c : cases) {
    // A copy, so taking the description out leaves the shared map as it was. Some arguments here,
    // such as set_project's title, have no description, and for them erase has nothing to remove.
    // What is left is compared as text, which also fixes the order of enum values.
    json::Value schema = property(tools.at(std::string(c.tool)), c.argument);
    schema.if_object()->erase("description");
    EXPECT_EQ(json::to_string(schema), c.schema) << c.tool << "." << c.argument;
  }
  // Arguments the catalogue gives no description.
  for (const auto& [tool, argument] :
       std::vector<std::pair<std::string, std::string>>{{"set_project", "title"},
                                                        {"mark_project", "pinned"},
                                                        {"mark_project", "done"},
                                                        {"write_text_file", "content"},
                                                        {"move_scene", "index"},
                                                        {"update_line", "text"},
                                                        {"show_in_app", "path"}}) {
    // Uses find itself because member would record a failure for the very absence that is wanted
    // here.
    EXPECT_EQ(as_object(property(tools.at(tool), argument)).find("description"), nullptr)
        << tool << "." << argument;
  }
}

TEST(ToolCatalogue, NestedShapesAreSharedAndComplete) {
  const auto tools = by_name();
  // This reference and those taken from it below point into the map, which has to live to the end
  // of the test.
  const json::Value& scenes = property(tools.at("add_scenes"), "scenes");
  EXPECT_EQ(member(scenes, "minItems"), json::Value(1));
  const json::Value& scene = member(scenes, "items");
  const json::Value& part = member(member(member(scene, "properties"), "parts"), "items");
  EXPECT_EQ(strings(member(part, "required")), Names{"name"});
  EXPECT_EQ(keys(member(part, "properties")),
            (Names{"continues", "name", "options", "trim_start"}));
  const json::Value& option = member(member(member(part, "properties"), "options"), "items");
  EXPECT_EQ(strings(member(option, "required")), Names{"source"});
  EXPECT_EQ(keys(member(option, "properties")), (Names{"label", "model", "prompt", "source"}));

  // add_scene's own arguments are the scene object's properties.
  json::Object own = as_object(member(member(tools.at("add_scene"), "inputSchema"), "properties"));
  // Only timeline sets the two apart: once it is gone, every argument of add_scene, parts and
  // index among them, must have the same schema as in an item of add_scenes.
  own.erase("timeline");
  EXPECT_EQ(json::Value(own), member(scene, "properties"));

  // One schema per shared name, wherever it is used.
  for (std::string_view name :
       {"timeline", "scene_id", "part_id", "option_id", "recording", "line_id", "take_id", "source",
        "include_hidden", "include_archive"}) {
    // Holds the first schema met under the name, and every later one has to equal it, description
    // included.
    std::optional<json::Value> first;
    for (const json::Value& d : tools::definitions()) {
      const json::Value* p = as_object(member(member(d, "inputSchema"), "properties")).find(name);
      // update_app's source is the update channel, not a media source.
      if (p == nullptr || (name == "source" && text_of(member(d, "name")) == "update_app")) {
        continue;
      }
      if (!first) {
        first = *p;
      }
      EXPECT_EQ(*p, *first) << name << " in " << text_of(member(d, "name"));
    }
    // Without this check a name that no tool uses any more would pass, since the loop would have
    // compared nothing.
    EXPECT_TRUE(first.has_value()) << name;
  }
  EXPECT_EQ(property(tools.at("show_in_app"), "line_id"), tools::recording::line_id());
  EXPECT_EQ(json::to_string(tools::recording::line_id()),
            R"({"description":"A line id from get_recording, e.g. \"line-3\".","type":"string"})");
  EXPECT_EQ(text_of(member(property(tools.at("import_media"), "source"), "description")),
            "A project path, an absolute file path, an https URL or a data: URL.");
  EXPECT_EQ(member(property(tools.at("add_part"), "options"), "items"), option);
  EXPECT_EQ(member(property(tools.at("create_recording"), "lines"), "items"),
            member(property(tools.at("add_lines"), "lines"), "items"));

  // add_part's options say nothing of selection; the part object's do.
  EXPECT_EQ(
      text_of(member(property(tools.at("add_part"), "options"), "description")).find("select"),
      std::string::npos);
  EXPECT_NE(text_of(member(member(member(part, "properties"), "options"), "description"))
                .find("selected"),
            std::string::npos);

  // change_settings: the three settings, described as the settings tools describe them.
  const json::Value settings = tools::settings::describe(Settings{});
  // The rows come from the settings tools, so a setting added there but not to change_settings
  // fails in property. The texts are compared with each other and not with a copy here, so both
  // can be reworded together.
  for (const json::Value& row : *member(settings, "settings").if_array()) {
    const json::Value& p = property(tools.at("change_settings"), text_of(member(row, "name")));
    EXPECT_EQ(text_of(member(p, "type")), "boolean");
    EXPECT_EQ(member(p, "description"), member(row, "description"));
  }
}

TEST(ToolCatalogue, RuleSentencesStandAsWritten) {
  // Each rule is a piece of a description, not the whole of it, so the text around it may change
  // freely. A tool can have several rows, as add_scene does. Long rules are split into adjacent
  // literals that the compiler joins, so the space at a break has to stand inside the quotes.
  const std::vector<std::pair<std::string_view, std::string_view>> rules = {
      {"set_project", "Leave out what stays; an empty title or group clears it."},
      {"mark_project",
       "A project is pinned or done, never both: marking it done unpins it, and pinning it marks "
       "it not done, so asking for both at once is refused."},
      {"read_text_file", "Read a text file (a script, notes, a plan) up to 2 MB."},
      {"write_text_file", "A file that exists but is not UTF-8 text, or is over 2 MB, is refused."},
      {"create_folder",
       "Not .archive at the project root, nor anything inside a root folder with that name in "
       "any letter case: that is the archive."},
      {"move_path",
       "A folder called .archive cannot be moved to the project root, where it would become the "
       "archive."},
      {"rename_path",
       "A file or folder at the project root cannot be renamed to .archive: that is the archive."},
      {"find_files",
       "Files and folders anywhere in the project whose name contains the query (ignoring case), "
       "names starting with it first, at most 200."},
      {"add_scene", "Without index it goes at the end."},
      {"add_scene",
       "One save and one undo step; if an option cannot be brought in, no scene is "
       "added."},
      {"add_scenes",
       "All or nothing: if one scene is refused (a missing file, a part with no name, a scene "
       "shorter than 0.25 s), none are added and the error names it."},
      {"add_scenes", "A request can be at most 2 MB, so send a very long cut in a few calls."},
      {"move_scene",
       "Put a scene at another place in the list (0 for first; past the end for "
       "last)."},
      {"remove_scene", "Its media files stay in the project."},
      {"add_part", "Without index it goes last."},
      {"remove_part", "Its media files stay in the project."},
      {"add_media_option",
       "Files outside the project are copied into the timeline's media folder. The first option "
       "a part gets is selected."},
      {"remove_media_option", "Its file stays in the project."},
      {"undo_timeline", "The app remembers 100 steps per timeline while it is open."},
      {"redo_timeline", "A new change ends the redo."},
      {"export_timeline",
       "Saved in an Exports folder beside the timeline, numbered if the name is taken; answers "
       "its project path."},
      {"add_lines", "All or nothing: a line with no words stops the whole call."},
      {"update_line",
       "Takes already recorded keep the words they were read from. An empty title or direction "
       "clears it."},
      {"remove_line",
       "Take a line with no takes out of a recording. Its id is not used again. A line the user "
       "has recorded keeps its takes and cannot be removed."},
      {"update_app",
       "A build that is already running or older than it is refused unless force "
       "is set."},
  };
  const auto tools = by_name();
  for (const auto& [tool, rule] : rules) {
    // The match is exact, down to case and punctuation, so rewording a rule in the catalogue means
    // rewording its row here.
    EXPECT_NE(text_of(member(tools.at(std::string(tool)), "description")).find(rule),
              std::string::npos)
        << tool << ": " << rule;
  }
}

TEST(ToolCatalogue, WrittenWithSortedKeys) {
  const std::string text = json::to_string(tools::definitions().front());
  // Start and end are compared apart so that the wording of the description in between stays free.
  // The keys are ascending at every level, and a tool without arguments still writes empty
  // properties and an empty required list.
  EXPECT_TRUE(text.starts_with(
      R"({"annotations":{"destructiveHint":false,"openWorldHint":false,"readOnlyHint":true},)"
      R"("description":")"))
      << text;
  EXPECT_TRUE(
      text.ends_with(R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],)"
                     R"("type":"object"},"name":"get_project","title":"Get project"})"))
      << text;
}

TEST(ToolCatalogue, RecordingToolsFollowTheExport) {
  const json::Array all = tools::definitions();
  const json::Array recording = tools::recording::definitions();
  ASSERT_EQ(recording.size(), 8u);
  // Counted from zero, export_timeline is 34, the eight recording tools are 35 to 42 and
  // show_in_app is 43, which the range leaves out. A tool added before them shifts all of these
  // numbers.
  EXPECT_EQ(recording, json::Array(all.begin() + 35, all.begin() + 43));
  EXPECT_EQ(text_of(member(all[34], "name")), "export_timeline");
}

}  // namespace
}  // namespace corvalen
