/*
 * Builds the catalogue of tools that an MCP client is shown, with a JSON Schema for the arguments
 * of each. One table, rows(), is the source: definitions() turns every row into a descriptor,
 * exists() looks a name up in it, and recording::definitions() cuts the recording tools out of it
 * by position. Small functions above the table supply the argument shapes that recur, so that
 * tools describe the same argument in the same words. No table is kept between calls; it is built
 * anew each time. The tools are carried out elsewhere: dispatch.cpp picks the work by the same
 * names.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/tools.hpp"
#include "tools/shapes.hpp"
#include "tools/site.hpp"

namespace corvalen::tools {

namespace {

// These three names stand in for bare booleans in the brace lists below, where values are matched
// to fields by position. This one fills Arg::required; an optional argument leaves the value out.
constexpr bool required = true;
constexpr bool read_only = true;
// The opposite of read_only, for the same field: a row marked "writes" has Row::read_only false
// and so is announced with readOnlyHint false.
constexpr bool writes = false;

// One argument of a tool or of a nested object.
struct Arg {
  std::string name;
  // Already a complete schema, either a plain shape or a nested object from object_of, and it goes
  // into the parent's properties as it is.
  json::Value schema;
  // Defaults to optional, so that {"label", option_label()} is enough for an argument the caller
  // may leave out.
  bool required = false;
};

// One catalogue entry.
struct Row {
  // The name and title are views, which works because rows() fills them from string literals that
  // live as long as the program. A name or title put together at run time would dangle here and
  // would need an owning string.
  std::string_view name;
  std::string_view title;
  bool read_only = false;
  // Owned, unlike the name, because update_app's description is joined together at run time and
  // has to outlive the temporary it came from.
  std::string description;
  // The empty default lets a tool without arguments, such as list_timelines, end its row at the
  // description. It still gets an object schema, one with no properties.
  std::vector<Arg> args{};
};

// Turns a list of arguments into an object schema. Each one goes into the properties, and the
// names of those flagged required are also gathered in list order. For import_media, with source
// and folder required and name optional, the properties hold three keys and the required list is
// source, folder. It serves both a tool's top level and the objects nested in its lists.
json::Value object_of(const std::vector<Arg>& args) {
  json::Object properties;
  // Views into the strings of args. They stay valid because args outlives the call to schema at
  // the end, which is the last use of them.
  std::vector<std::string_view> names;
  for (const Arg& arg : args) {
    properties.set(arg.name, arg.schema);
    if (arg.required) {
      names.push_back(arg.name);
    }
  }
  return schema(std::move(properties), names);
}

// The argument shapes that several tools share.

json::Value timeline() {
  // A timeline is addressed by its folder path, while the scenes, parts and options in it are
  // addressed by ids. This is why the tools that take such ids from a timeline take this path as
  // well, through with_timeline.
  return shape::string("The timeline folder's project path, e.g. from list_timelines.");
}
// Whether the id must be given is decided by the row, not here: update_scene, move_scene,
// remove_scene and add_part require it, while show_in_app takes it as an extra beside a path.
json::Value scene_id() {
  return shape::string("A scene id from get_timeline or add_scene, e.g. \"scene-3\".");
}
// Tools that take a part id do not ask for the scene id too, so the part has to be found from the
// timeline and this id alone.
json::Value part_id() {
  return shape::string("A part id from get_timeline, add_scene or add_part, e.g. \"part-7\".");
}
// Used by select_media_option and remove_media_option, both of which require the part id next to
// it.
json::Value option_id() {
  return shape::string("A media option id from get_timeline, e.g. \"option-7\".");
}
// The tools for lines and takes each list this as their first, required argument by hand; there is
// no counterpart to with_timeline for recordings. A new tool that works on an existing recording
// has to add it itself.
json::Value recording_path() {
  return shape::string("The recording folder's project path, e.g. from list_recordings.");
}
json::Value take_id() {
  return shape::string("A take id from get_recording, e.g. \"take-4\".");
}
// Shared by import_media, add_media_option and the options nested in parts and scenes. Because it
// admits an https URL, a tool that gains this argument, directly or inside a list, also belongs in
// open_world below.
json::Value source() {
  return shape::string("A project path, an absolute file path, an https URL or a data: URL.");
}
// Both tools that use this, import_media and move_path, require it although an empty value is
// valid. The caller has to send an empty string to mean the project root and cannot get there by
// forgetting the argument.
json::Value destination() {
  return shape::string("The destination folder; empty for the project root.");
}
json::Value include_hidden() {
  return shape::boolean("Include dot-files and dot-folders; default false.");
}
// A flag separate from include_hidden, although .archive is itself a dot-folder, so that a caller
// can ask for the two independently in list_files and find_files.
json::Value include_archive() {
  return shape::boolean("Include the .archive folder; default false.");
}
// The optional counterpart of destination, for create_timeline and create_recording. Its wording
// also promises that a missing folder is made, which destination does not say.
json::Value new_folder() {
  return shape::string("The folder to create it in, made if missing; empty for the project root.");
}

// The label, prompt and model shapes appear both in option_object and in the add_media_option row.
// Sharing them keeps an option described alike whether it is added on its own or along with its
// part; in both places they are optional.
json::Value option_label() {
  return shape::string("A short name the user sees.");
}
json::Value option_prompt() {
  return shape::string("The prompt it was generated from.");
}
json::Value option_model() {
  return shape::string("The model or tool that made it.");
}
// One element of an "options" list. Only the source is required, so {"source": "media/a.png"} is
// the smallest valid option. There is no "select" key as in add_media_option, since the first
// option of a new part is the selected one.
json::Value option_object() {
  return object_of({{"source", source(), required},
                    {"label", option_label()},
                    {"prompt", option_prompt()},
                    {"model", option_model()}});
}

// Required when a part is made, optional in update_part. The advice on reusing names matters
// beyond looks: a continuing part is tied to the part of the same name in the scene before, so
// "Music" followed by "Background music" would not match.
json::Value part_name() {
  return shape::string(
      "What the part is, shown to the user as its heading, e.g. \"Visuals\" or \"Narration\"; "
      "use the same name across scenes for the same kind of thing.");
}
// A continuing part plays on from the scene before, which is why the text rules out options for
// it. The schema does not express that rule, as "continues" and "options" may both appear in
// part_object and in add_part.
json::Value part_continues() {
  return shape::boolean(
      "Keep the audio of the previous scene's part with the same name playing instead of "
      "starting one; a continuing part gets no options. Default false.");
}
// The 0 is the lower bound. With 2.5, the scene starts its media two and a half seconds in. It is
// offered in part_object and update_part but not in add_part, where a trim has to follow as a
// separate update_part call.
json::Value part_trim_start() {
  return shape::number("Seconds into the selected media where the scene starts playing it.", 0);
}
// One element of a scene's "parts" list, and the middle level of the nesting: a scene holds parts
// and a part holds options, each level being an object schema of its own. Only the name is
// required, so a part may start out with no media.
json::Value part_object() {
  return object_of(
      {{"name", part_name(), required},
       {"continues", part_continues()},
       {"trim_start", part_trim_start()},
       {"options", shape::list("Media options to add straight away; the first is selected.",
                               option_object())}});
}

// The scene's own properties: add_scene's arguments beside the timeline, and the elements of
// add_scenes' list.
std::vector<Arg> scene_properties() {
  // None of these is flagged required, which scene_object relies on. The duration takes its lower
  // bound from min_scene_duration, as update_scene does, but the description of add_scenes writes
  // the limit out as 0.25 s, so a change to the constant means changing that text as well.
  return {
      {"index", shape::integer("Its place in the list, 0 for first.", 0)},
      {"title", shape::string("A short title.")},
      {"script", shape::string("The voiceover line said over it.")},
      {"notes", shape::string("What it shows or should feel like.")},
      {"duration", shape::number("Seconds; default 4.", min_scene_duration)},
      {"parts", shape::list("The scene's parts, in the order the user sees them.", part_object())},
  };
}
// Every key of a scene may be left out, so its schema has no "required" list.
json::Value scene_object() {
  json::Value out = object_of(scene_properties());
  // The list is present but empty at this point, because schema writes it for every object. The
  // pointer can be used without a check since object_of always yields an object. If a scene
  // property were ever flagged required, this line would drop the flag for add_scenes while
  // add_scene still announced it.
  out.if_object()->erase("required");
  return out;
}

// One element of the "lines" list in create_recording and add_lines, where the words are required.
// The update_line row does not use it, because there the words too may be left out to keep them as
// they are.
json::Value line_object() {
  return object_of(
      {{"text", shape::string("The words to say; asterisks mark a word to lean on."), required},
       {"title", shape::string("A short name.")},
       {"direction", shape::string("How to say it, shown above the words.")}});
}

// Puts the required timeline path ahead of a tool's own arguments. For remove_part, the list with
// part_id becomes timeline, part_id; for get_timeline, the empty list becomes timeline alone. The
// list is taken by value, so the insertion changes this copy and not the caller's.
std::vector<Arg> with_timeline(std::vector<Arg> rest) {
  rest.insert(rest.begin(), Arg{"timeline", timeline(), required});
  return rest;
}

// Takes the arguments of change_settings from the settings definitions, the key being the
// argument's name and the value its schema. A setting added there turns up in the tool with no
// edit here.
std::vector<Arg> change_settings_args() {
  std::vector<Arg> args;
  for (const json::Member& m : settings::definitions()) {
    // The third field is left at its default, so every setting is optional. This agrees with the
    // tool's promise that a setting left out keeps its value.
    args.push_back({m.key, m.value});
  }
  return args;
}

// Explains the two values of update_app's "source" argument. The host comes from site_host, the
// same constant that dispatch.cpp hands to update_request, so the text and the request name the
// same site.
std::string update_source_text() {
  // The conversion to std::string is what lets the + signs join the pieces, as two string literals
  // cannot be added to each other.
  return "release: the build published on " + std::string(site_host) +
         "; ci: a build of a branch from the app's release workflow on GitHub, for the app's "
         "developers, which needs the GitHub CLI (gh) signed in with access to the repository. "
         "Default: the channel the running build came from.";
}

// The text tells the calling model how to get through the update: the connection drops, so it must
// reconnect and call again with check_only to learn the outcome. Nothing here enforces what it
// says; the work goes through Host::update_app, and the two have to be kept in agreement.
std::string update_app_text() {
  return "Update the app to a newer build and restart it. It finds the build, checks the "
         "downloaded installer against the size and SHA-256 that its build recorded, copies the "
         "app's settings folder to a dated backup beside it, then answers and closes; the "
         "installer runs and the app opens again on its own in under a minute. Projects are "
         "never touched. Your connection drops while it installs: reconnect to the corvalen "
         "server afterwards and call update_app with check_only to confirm what is running "
         "(lastUpdate says whether the install worked). By default it takes the newest build of "
         "the channel the running app came from: a release build updates from " +
         std::string(site_host) +
         ", a trial build from the newest CI build of master. A build that is already running or "
         "older than it is refused unless force is set. It works on Windows only for now; call "
         "it only when the user asks for an update, since it closes their window.";
}

// The one list of tools, in the order clients receive them. Names are also matched as text
// elsewhere, so renaming a row means changing dispatch.cpp, the tools' bodies, open_world and the
// checks in tool() with it. The rows from create_recording to keep_take must stay together,
// because recording::definitions() returns everything between the two. The group headings do not
// decide what needs an open project: set_project and list_pages stand among the project tools but
// are not in the list of five in bodies.hpp.
std::vector<Row> rows() {
  return {
      // Project tools.
      {"get_project", "Get project", read_only,
       "The project folder open in the app: its name, absolute root, title and group, its pages "
       "and its timelines. Call this first."},
      {"list_projects", "List projects", read_only,
       "Every project the app lists, pinned ones first, then the most recently changed (as the "
       "app lists them, ungrouped): its folder, title, group, whether it has its corvalen/ "
       "folder, whether a page changed since the user last looked, whether it is pinned or "
       "done, when its pages last changed (activity, milliseconds since 1970), and which one is "
       "open."},
      {"create_project",
       "Create project",
       writes,
       "Set a folder up as a project and open it in the app: corvalen/ with project.json, a "
       "Video page over the project's timeline (an existing one, or a new one at media/Video) "
       "and a Script page if it has no notes yet. With a kind it starts from that kind's pages "
       "instead (history: Overview, Video, Script and Packaging; ambient: Overview, Video with "
       "repeat on for a loop, and Packaging). A folder that is set up already keeps its pages "
       "and takes the title and group. The folder is created if missing.",
       {{"path", shape::string("Absolute path of the folder."), required},
        {"title", shape::string("The project's name in the app; default the folder's name.")},
        {"group", shape::string("The group the app lists it under.")},
        {"kind", shape::one_of("Start from that kind's pages; leave it out for the plain Video "
                               "and Script pages.",
                               {"history", "ambient"})}}},
      {"set_project",
       "Set project",
       writes,
       "Change the open project's title, group or page order in corvalen/project.json. Leave "
       "out what stays; an empty title or group clears it.",
       {{"title", shape::string()},
        {"group", shape::string("Projects with the same group are listed together.")},
        {"pages", shape::list("Page file names in corvalen/, in the order to list them; pages "
                              "left out follow by name.",
                              shape::string())}}},
      {"mark_project",
       "Mark project",
       writes,
       "Pin a project to the top of the user's project list, or mark it done (it stays listed, "
       "greyed out), in its corvalen/project.json. Neither moves it among the others, and a mark "
       "left out is kept. A project is pinned or done, never both: marking it done unpins it, "
       "and pinning it marks it not done, so asking for both at once is refused. Mark a project "
       "done once it is finished; pin or unpin one only when the user asks.",
       {{"path",
         shape::string("Absolute path of a project the app lists; default the open project.")},
        {"pinned", shape::boolean()},
        {"done", shape::boolean()}}},
      {"list_pages", "List pages", read_only,
       "The open project's pages in order, each with its path, its title and whether it changed "
       "since the user last looked at it. A project without corvalen/ lists its timelines, "
       "recordings and Markdown files instead."},
      {"open_project",
       "Open project",
       writes,
       "Open a folder in the app as the project, replacing the one open now. Use it only when "
       "the user asks for a different project.",
       {{"path", shape::string("Absolute path of the folder."), required},
        {"create", shape::boolean("Create the folder if it does not exist; default false.")}}},

      // Settings tools.
      {"get_settings", "Get settings", read_only,
       "The app's settings as its Settings page shows them: each one's value, with its name, "
       "what it does and where it sits on the page."},
      {"change_settings", "Change settings", writes,
       "Change some of the app's settings as the user would on its Settings page; the window "
       "follows at once. A setting left out keeps its value. Use it only when the user asks.",
       change_settings_args()},

      // File tools.
      {"list_files",
       "List files",
       read_only,
       "Files and folders under a folder. Timelines are listed with kind \"timeline\", "
       "recordings with kind \"recording\".",
       {{"path", shape::string("Folder to list; empty for the project root.")},
        {"depth", shape::integer("Levels to descend; default 2.", 1, 10)},
        {"include_hidden", include_hidden()},
        {"include_archive", include_archive()}}},
      {"read_text_file",
       "Read text file",
       read_only,
       "Read a text file (a script, notes, a plan) up to 2 MB. inReview is true while the user "
       "has not yet kept or reverted your last change to the file.",
       {{"path", shape::string(), required}}},
      {"write_text_file",
       "Write text file",
       writes,
       "Create or replace a text file, creating its folders. Replacing a file that exists shows "
       "the user the change marked (Markdown like tracked changes, other text as a diff) to keep "
       "or revert; read the file again before changing it further. A file that exists but is "
       "not UTF-8 text, or is over 2 MB, is refused. Not for a timeline's metadata.json: the "
       "timeline tools serve for that.",
       {{"path", shape::string(), required}, {"content", shape::string(), required}}},
      {"create_folder",
       "Create folder",
       writes,
       "Create a folder and any missing parents. Not .archive at the project root, nor anything "
       "inside a root folder with that name in any letter case: that is the archive.",
       {{"path", shape::string(), required}}},
      {"import_media",
       "Import media",
       writes,
       "Copy, download or decode a file into a project folder; answers its project path.",
       {{"source", source(), required},
        {"folder", destination(), required},
        {"name", shape::string("File name to use; numbered if taken.")}}},
      {"move_path",
       "Move",
       writes,
       "Move a file or folder into another folder. A folder called .archive cannot be moved to "
       "the project root, where it would become the archive.",
       {{"path", shape::string(), required}, {"folder", destination(), required}}},
      {"rename_path",
       "Rename",
       writes,
       "Rename a file or folder in place. A file or folder at the project root cannot be renamed "
       "to .archive: that is the archive.",
       {{"path", shape::string(), required},
        {"name", shape::string("The new name, one segment, no slashes."), required}}},
      {"archive_path",
       "Archive",
       writes,
       "Move a file or folder into the project's .archive folder, from which the user can "
       "restore it. This is how to remove things.",
       {{"path", shape::string(), required}}},

      // Timeline tools.
      {"create_timeline",
       "Create timeline",
       writes,
       "Create an empty timeline: a folder holding a list of scenes.",
       {{"name", shape::string("The timeline's name."), required}, {"folder", new_folder()}}},
      {"list_timelines", "List timelines", read_only, "Every timeline in the project."},
      {"get_timeline", "Get timeline", read_only,
       "A timeline's scenes in order (with where each starts), their parts, each part's options "
       "and which option is selected.",
       with_timeline({})},
      {"add_scene", "Add scene", writes,
       "Add a scene with its parts and their first media options. Without index it goes at the "
       "end. One save and one undo step; if an option cannot be brought in, no scene is added.",
       with_timeline(scene_properties())},
      {"add_scenes", "Add scenes", writes,
       "Add many scenes at once, each with its parts and media options, as one change: the "
       "timeline is saved once and the user undoes it in one step. Use it to lay out a whole "
       "cut, add_scene for one. All or nothing: if one scene is refused (a missing file, a part "
       "with no name, a scene shorter than 0.25 s), none are added and the error names it. A "
       "request can be at most 2 MB, so send a very long cut in a few calls.",
       with_timeline(
           {{"scenes", shape::list("The scenes in the order they are added.", scene_object(), 1),
             required}})},
      {"update_scene", "Update scene", writes, "Change a scene's title, script, notes or length.",
       with_timeline({{"scene_id", scene_id(), required},
                      {"title", shape::string("A short title; empty clears it.")},
                      {"script", shape::string("The voiceover line; empty clears it.")},
                      {"notes", shape::string("What it shows; empty clears it.")},
                      {"duration", shape::number("Seconds.", min_scene_duration)}})},
      {"move_scene", "Move scene", writes,
       "Put a scene at another place in the list (0 for first; past the end for last).",
       with_timeline(
           {{"scene_id", scene_id(), required}, {"index", shape::integer("", 0), required}})},
      {"remove_scene", "Remove scene", writes,
       "Take a scene off the timeline. Its media files stay in the project.",
       with_timeline({{"scene_id", scene_id(), required}})},
      {"add_part", "Add part", writes,
       "Add a part to a scene, optionally with its first media options. Without index it goes "
       "last.",
       with_timeline(
           {{"scene_id", scene_id(), required},
            {"name", part_name(), required},
            {"index", shape::integer("Its place among the scene's parts, 0 for first.", 0)},
            {"continues", part_continues()},
            {"options", shape::list("Media options to add straight away.", option_object())}})},
      {"update_part", "Update part", writes,
       "Change a part's name, where its media starts playing, whether it continues the scene "
       "before, or its place in the scene.",
       with_timeline(
           {{"part_id", part_id(), required},
            {"name", part_name()},
            {"trim_start", part_trim_start()},
            {"continues", part_continues()},
            {"index", shape::integer("Its place among the scene's parts, 0 for first.", 0)}})},
      {"remove_part", "Remove part", writes,
       "Take a part off its scene. Its media files stay in the project.",
       with_timeline({{"part_id", part_id(), required}})},
      {"add_media_option", "Add media option", writes,
       "Add one candidate to a part. Files outside the project are copied into the timeline's "
       "media folder. The first option a part gets is selected.",
       with_timeline({{"part_id", part_id(), required},
                      {"source", source(), required},
                      {"label", option_label()},
                      {"prompt", option_prompt()},
                      {"model", option_model()},
                      {"select", shape::boolean("Select it now; default false, which leaves the "
                                                "choice to the user.")}})},
      {"select_media_option", "Select media option", writes,
       "Choose which option a part plays. Normally the user does this in the app.",
       with_timeline({{"part_id", part_id(), required}, {"option_id", option_id(), required}})},
      {"remove_media_option", "Remove media option", writes,
       "Take an option off a part. Its file stays in the project.",
       with_timeline({{"part_id", part_id(), required}, {"option_id", option_id(), required}})},
      {"find_files",
       "Find files",
       read_only,
       "Files and folders anywhere in the project whose name contains the query (ignoring "
       "case), names starting with it first, at most 200.",
       {{"query", shape::string("Part of a name."), required},
        {"include_hidden", include_hidden()},
        {"include_archive", include_archive()}}},
      {"undo_timeline", "Undo timeline change", writes,
       "Take back the last change to a timeline, whoever made it (you or the user in the app), "
       "and answer the timeline as it is now. The app remembers 100 steps per timeline while it "
       "is open.",
       with_timeline({})},
      {"redo_timeline", "Redo timeline change", writes,
       "Put back the change that undo_timeline last took back. A new change ends the redo.",
       with_timeline({})},
      {"export_timeline", "Export timeline", writes,
       "Render the timeline's selected options to an MP4 of 1920x1080 at 30 fps: each scene's "
       "picture or video in turn, black where it has none, with its voice, music and sound mixed "
       "from where it starts, and a shown video's own sound as the app plays it. It needs ffmpeg "
       "on the user's machine and takes about as long as the video plays, or less. Saved in an "
       "Exports folder beside the timeline, numbered if the name is taken; answers its project "
       "path.",
       with_timeline({})},

      // Recording tools.
      {"create_recording",
       "Create recording",
       writes,
       "Create a recording: a folder holding a script for the user to read aloud line by line "
       "and the takes they record. The lines can be given at once or added later with "
       "add_lines.",
       {{"name", shape::string("The recording's name."), required},
        {"folder", new_folder()},
        {"lines", shape::list("The lines to read, in order.", line_object())}}},
      {"list_recordings", "List recordings", read_only, "Every recording in the project."},
      {"get_recording",
       "Get recording",
       read_only,
       "A recording's lines in order and every take of each: its WAV (project path and absolute "
       "path), its length in seconds, when it was recorded, the words it was read from "
       "(scriptChanged is true when the line has changed since), and whether the user kept it. "
       "Several kept takes of a line are its parts, in order.",
       {{"recording", recording_path(), required}}},
      {"add_lines",
       "Add lines",
       writes,
       "Add lines to read to a recording, in order, as one change. All or nothing: a line with "
       "no words stops the whole call.",
       {{"recording", recording_path(), required},
        {"lines", shape::list("The lines to add, in order.", line_object()), required},
        {"index", shape::integer("Where the first goes, 0 for first; default the end.", 0)}}},
      {"update_line",
       "Update line",
       writes,
       "Change a line's words, title or direction. Takes already recorded keep the words they "
       "were read from. An empty title or direction clears it.",
       {{"recording", recording_path(), required},
        {"line_id", recording::line_id(), required},
        {"text", shape::string()},
        {"title", shape::string()},
        {"direction", shape::string()}}},
      {"move_line",
       "Move line",
       writes,
       "Move a line to another place in the recording.",
       {{"recording", recording_path(), required},
        {"line_id", recording::line_id(), required},
        {"index", shape::integer("Its new place, 0 for first.", 0), required}}},
      {"remove_line",
       "Remove line",
       writes,
       "Take a line with no takes out of a recording. Its id is not used again. A line the user "
       "has recorded keeps its takes and cannot be removed.",
       {{"recording", recording_path(), required}, {"line_id", recording::line_id(), required}}},
      {"keep_take",
       "Keep take",
       writes,
       "Keep a take or, with kept false, stop keeping it, as the user does with a take's Keep "
       "button. The file stays either way.",
       {{"recording", recording_path(), required},
        {"take_id", take_id(), required},
        {"kept", shape::boolean("Keep it (true) or stop keeping it (false); default true.")}}},

      // Showing and updating.
      {"show_in_app",
       "Show in app",
       read_only,
       "Show a page, timeline, recording, file or folder in the app's window. With a timeline "
       "and a scene_id it also brings that scene to the top (as the user does by scrolling to "
       "it) and moves the video to its start. With a recording and a line_id it brings that line "
       "up to be read next. With full_screen true and a picture or video file it opens that file "
       "full screen over the window instead (as the user does by pressing it), leaving the page "
       "behind it; the user closes it with Esc.",
       {{"path", shape::string(), required},
        {"scene_id", scene_id()},
        {"line_id", recording::line_id()},
        {"full_screen",
         shape::boolean("Open the picture or video at path full screen over the window.")}}},
      {"update_app",
       "Update app",
       writes,
       update_app_text(),
       {{"source", shape::one_of(update_source_text(), {"release", "ci"})},
        {"branch",
         shape::string("With source ci: the branch whose newest build to install; default "
                       "master.")},
        {"run_id", shape::integer("With source ci: install the build of this run of the release "
                                  "workflow instead.",
                                  1)},
        {"check_only", shape::boolean("Say what is running and what is available, and change "
                                      "nothing; default false.")},
        {"build",
         shape::boolean("With source ci: start a new build of the branch on GitHub (about 20 "
                        "minutes) and return; call update_app again once it has finished. For "
                        "when the newest build is missing changes the branch has "
                        "(newerOnBranch); default false.")},
        {"force", shape::boolean("Install even if that build is already running or is older "
                                 "than the running one; default false.")}}},
  };
}

// The bridge from a table row to the JSON form. Both definitions() functions go through it, so a
// recording tool looks the same in the full list and in the recording list.
json::Value descriptor(const Row& row) {
  return tool(row.name, row.title, row.description, object_of(row.args), row.read_only);
}

// Tools announced as reaching beyond the project. Apart from update_app, they are those that
// accept source(): add_scene and add_scenes do so only through the options inside their parts. The
// size must match the number of names: too many fail to compile, and too few leave empty entries
// at the end.
constexpr std::array<std::string_view, 6> open_world = {
    "import_media", "add_scene", "add_scenes", "add_part", "add_media_option", "update_app"};

}  // namespace

// Wraps properties in the envelope that every object schema here shares. The required list is
// written even when it is empty, and scene_object then takes it out again.
json::Value schema(json::Object properties, std::span<const std::string_view> required_names) {
  json::Array names;
  for (std::string_view name : required_names) {
    names.emplace_back(name);
  }
  json::Object out;
  out.set("type", "object");
  out.set("properties", std::move(properties));
  out.set("required", std::move(names));
  // Declares arguments that are not listed invalid, so that a client checking against the schema
  // catches a misspelt key such as "scene" for "scene_id". The same holds in nested objects, which
  // are built here too.
  out.set("additionalProperties", false);
  return out;
}

// Assembles one descriptor in the form MCP expects. Two of the three hints are worked out from the
// name and not from the row, so a new tool gets false for both unless its name is added to those
// checks.
json::Value tool(std::string_view name, std::string_view title, std::string_view description,
                 json::Value input_schema, bool is_read_only) {
  json::Object hints;
  // All three hints are written out even when false, because MCP takes a missing destructiveHint
  // or openWorldHint to mean true.
  hints.set("readOnlyHint", is_read_only);
  // True for update_app alone. The tools that remove, archive or overwrite, such as remove_scene,
  // archive_path and write_text_file, are announced as writing but not destructive.
  hints.set("destructiveHint", name == "update_app");
  // The search ends at end() when the name is not listed, so add_scenes gives true and list_files
  // gives false.
  hints.set("openWorldHint",
            std::find(open_world.begin(), open_world.end(), name) != open_world.end());
  json::Object out;
  out.set("name", name);
  out.set("title", title);
  out.set("description", description);
  out.set("inputSchema", std::move(input_schema));
  out.set("annotations", std::move(hints));
  return out;
}

json::Array definitions() {
  json::Array out;
  // The temporary table lives until the loop ends, so the reference to each row stays valid
  // throughout the body.
  for (const Row& row : rows()) {
    out.push_back(descriptor(row));
  }
  return out;
}

// An exact, case-sensitive match against the table, so "List_Files" and an empty name are both
// unknown. Each question builds the whole table, schemas and settings arguments included, which
// costs far more than the comparison itself.
bool exists(std::string_view name) {
  // Held in a variable because begin and end have to come from the same vector; calling rows() for
  // each would pair iterators of two different tables.
  const std::vector<Row> all = rows();
  return std::any_of(all.begin(), all.end(), [&](const Row& row) { return row.name == name; });
}

namespace recording {

// Returns the recording tools alone, as the run of rows from create_recording to keep_take, both
// included. With the present table that is eight descriptors. A recording tool placed outside that
// run would be left out here, though definitions() would still list it.
json::Array definitions() {
  const std::vector<Row> all = rows();
  const auto first = std::find_if(all.begin(), all.end(),
                                  [](const Row& row) { return row.name == "create_recording"; });
  // Starts from the first match, so the end of the run cannot lie before its beginning. If
  // create_recording were not found, both iterators would be end() and the result would be empty.
  const auto last =
      std::find_if(first, all.end(), [](const Row& row) { return row.name == "keep_take"; });
  json::Array out;
  // The <= takes in keep_take itself. The test against end() comes first and is needed when
  // keep_take is not found: last is then end(), and <= alone would let the loop read past the
  // final row.
  for (auto row = first; row != all.end() && row <= last; ++row) {
    out.push_back(descriptor(*row));
  }
  return out;
}

// Stands outside the unnamed namespace, unlike the other id shapes, so code in other source files
// can use it. In the table it serves update_line, move_line, remove_line and, as an optional
// extra, show_in_app.
json::Value line_id() {
  return shape::string("A line id from get_recording, e.g. \"line-3\".");
}

}  // namespace recording

}  // namespace corvalen::tools
