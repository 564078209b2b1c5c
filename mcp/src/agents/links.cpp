/*
 * Finds the configuration file of each agent app, tells whether the "corvalen" entry in it starts
 * this program, and writes an entry that does. Places answers the file and Target what the entry
 * must match; setup and link both work from these two, so an entry is written and judged by one
 * rule. A Claude app's JSON is taken apart into members held as text, while Codex's TOML goes
 * through link_toml and toml_state. In link the file must read the same after the edit as before
 * it; then it is saved, and setup reads it again for the answer.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "corvalen/agents.hpp"
#include "corvalen/config.hpp"
#include "corvalen/files.hpp"
#include "corvalen/json.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

namespace fs = std::filesystem;

namespace {

// Both the key of the entry under mcpServers and the text searched for in raw members to pass over
// projects without parsing them. The TOML side has its own constant with the same value.
constexpr std::string_view entry_name = "corvalen";

// A variable set to nothing counts as unset, so the callers fall back to the default folder
// instead of building paths from an empty one.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return fs::path(value);
}

// The error_code overload makes a missing or unreachable path answer false rather than throw;
// is_file below does the same.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Looks first for a packaged install under the local application data, at
// Packages/<name>/LocalCache/Roaming/Claude, then falls back to the ordinary Claude folder.
// Nothing is answered when neither place is known.
std::optional<Places::Place> claude_desktop(const Places& places) {
  std::vector<fs::path> candidates;
  if (places.local_application_data) {
    // A Packages folder that can't be opened sets the error, so the loop doesn't run and the
    // ordinary folder is used.
    std::error_code error;
    for (fs::directory_iterator it(*places.local_application_data / "Packages", error), end;
         !error && it != end; it.increment(error)) {
      const std::string name = text::to_lower(text::lossy_utf8(it->path().filename().native()));
      const fs::path candidate = it->path() / "LocalCache" / "Roaming" / "Claude";
      if ((name.starts_with("claude_") || name.starts_with("anthropic")) && is_folder(candidate)) {
        candidates.push_back(candidate);
      }
    }
    // Directory order is unspecified; sorting makes the same package win on each run when several
    // match.
    std::sort(candidates.begin(), candidates.end());
  }
  std::optional<fs::path> folder;
  for (const fs::path& candidate : candidates) {
    // A package folder counts as the place to edit once its configuration file exists. Without one
    // the file answered is the ordinary folder's, though the package still makes the app count as
    // installed.
    if (fs::exists(candidate / "claude_desktop_config.json")) {
      folder = candidate;
      break;
    }
  }
  if (!folder) {
    if (!places.application_support) {
      return std::nullopt;
    }
    folder = *places.application_support / "Claude";
  }
  return Places::Place{*folder / "claude_desktop_config.json",
                       !candidates.empty() || is_folder(*folder)};
}

// The string members of an entry's "env" object; no variables for anything else.
agents::Env env_of(const json::Object& entry) {
  agents::Env env;
  const json::Value* value = entry.find("env");
  if (const json::Object* object = value != nullptr ? value->if_object() : nullptr) {
    for (const auto& [name, member] : *object) {
      if (const std::string* text = member.if_string()) {
        env.emplace(name, *text);
      }
    }
  }
  return env;
}

// The linked entry rule: "command" is the program, "args" is exactly ["mcp"], and "env" leads
// the bridge to the program's configuration folder.
bool reaches(const json::Value& entry, const agents::Target& target) {
  const json::Object* object = entry.if_object();
  if (object == nullptr) {
    return false;
  }
  const json::Value* command = object->find("command");
  const json::Value* args = object->find("args");
  if (command == nullptr || command->if_string() == nullptr ||
      *command->if_string() != target.program || args == nullptr || args->if_array() == nullptr ||
      args->if_array()->size() != 1) {
    return false;
  }
  // The size was checked above, so front() has an element to answer.
  const std::string* only = args->if_array()->front().if_string();
  return only != nullptr && *only == "mcp" && target.reached_with(env_of(*object));
}

// The entry's "env" with CORVALEN_CONFIG_DIR set where the target needs it and removed where it
// does not; an "env" emptied by that removal goes with it.
void place_dir_variable(json::Object& entry, const agents::Target& target) {
  json::Value* env = entry.find("env");
  json::Object* variables = env != nullptr ? env->if_object() : nullptr;
  // Worked out from the other variables: dir_needed leaves the entry's present CORVALEN_CONFIG_DIR
  // out of the question, so an old value is replaced or removed, not trusted.
  const std::optional<std::string> needed = target.dir_needed(env_of(entry));
  if (needed) {
    // Edits a copy, because set replaces the very member that `variables` points into. An "env"
    // that is no object gives way to a new one here.
    json::Object with = variables != nullptr ? *variables : json::Object{};
    with.set(std::string(config::dir_variable), *needed);
    entry.set("env", std::move(with));
  } else if (variables != nullptr && variables->erase(config::dir_variable) && variables->empty()) {
    entry.erase("env");
  }
}

// Paths compare as folders: "." and ".." steps and a final "/" make no difference.
bool same_folder(const fs::path& a, const fs::path& b) {
  // A path ending in "/" has no file name once normalised, so its parent is taken: "/a/./b/"
  // becomes "/a/b/" and then "/a/b". The root has no relative part and is kept as it is. The
  // comparison is on the text alone; links are not resolved.
  const auto plain = [](const fs::path& path) {
    fs::path normal = path.lexically_normal();
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
  };
  return plain(a) == plain(b);
}

std::string path_text(const fs::path& path) {
  return text::lossy_utf8(path.native());
}

// Where a configuration file that may be a link is written, so that the link stays a link.
fs::path write_target(const fs::path& config) {
  std::error_code error;
  // An existing file is reached through all its links at once. canonical fails for a link whose
  // target doesn't exist yet, and that case goes to the loop below.
  if (fs::path resolved = fs::canonical(config, error); !error && is_file(resolved)) {
    return resolved;
  }
  fs::path current = config;
  // The bound ends a circle of links after 16 steps.
  for (int hop = 0; hop < 16; ++hop) {
    if (!fs::is_symlink(fs::symlink_status(current, error))) {
      break;
    }
    const fs::path target = fs::read_symlink(current, error);
    if (error) {
      break;
    }
    // A relative link is read from the folder that holds it: /home/.claude.json pointing to
    // dots/claude.json leads to /home/dots/claude.json.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current;
}

// The new text of a Claude app's JSON file, or the refusal's reason.
std::expected<std::string, std::string> link_json(const std::optional<std::string>& text,
                                                  const agents::Target& target, bool claude_code) {
  auto top = agents::json_top(text);
  if (!top) {
    return std::unexpected(top.error());
  }
  agents::MaybeObject servers = agents::raw_object(top->find("mcpServers"));
  if (std::holds_alternative<agents::NotAnObject>(servers)) {
    return std::unexpected(std::string("its mcpServers isn't an object"));
  }
  // Null when there is no mcpServers yet; servers_linked then starts from an empty object.
  const agents::RawObject* current = std::get_if<agents::RawObject>(&servers);
  top->set("mcpServers",
           agents::render(agents::servers_linked(current, 1, target, claude_code), 1));

  // Project-scoped entries are only rewritten, never added: a projects member that never names
  // the entry is left unread.
  const std::string* all_projects = top->find("projects");
  if (claude_code && all_projects != nullptr &&
      all_projects->find(entry_name) != std::string::npos) {
    agents::MaybeObject projects = agents::raw_object(all_projects);
    if (auto* all = std::get_if<agents::RawObject>(&projects)) {
      bool rewritten = false;
      for (auto& [name, raw] : all->members) {
        // A plain text search that spares parsing projects which can't hold the entry. A hit may
        // lie anywhere in the project, so the key is looked up properly further down.
        if (raw.find(entry_name) == std::string::npos) {
          continue;
        }
        agents::MaybeObject project = agents::raw_object(&raw);
        auto* fields = std::get_if<agents::RawObject>(&project);
        if (fields == nullptr) {
          continue;
        }
        agents::MaybeObject scoped = agents::raw_object(fields->find("mcpServers"));
        auto* scoped_servers = std::get_if<agents::RawObject>(&scoped);
        if (scoped_servers == nullptr || scoped_servers->find(entry_name) == nullptr) {
          continue;
        }
        // The depth follows the nesting: projects is at 1, one project at 2 and its mcpServers at
        // 3. The type is written because only Claude Code gets this far.
        fields->set("mcpServers",
                    agents::render(agents::servers_linked(scoped_servers, 3, target, true), 3));
        raw = agents::render(*fields, 2);
        rewritten = true;
      }
      // Without a rewritten project the member keeps the text it had.
      if (rewritten) {
        top->set("projects", agents::render(*all, 1));
      }
    }
  }
  return agents::render(*top, 0) + "\n";
}

// The one place where the app decides the file format; both branches answer the whole new text or
// a reason that link puts in its message.
std::expected<std::string, std::string> edited(AgentApp app, const std::optional<std::string>& text,
                                               const agents::Target& target) {
  if (app == AgentApp::codex) {
    return agents::link_toml(text, target);
  }
  return link_json(text, target, app == AgentApp::claude_code);
}

}  // namespace

Places Places::from_env() {
  Places places;
  places.home = config::home_folder();
  places.application_support = config::user_config_folder();
  places.claude_code = env_path("CLAUDE_CONFIG_DIR");
  places.codex = env_path("CODEX_HOME");
  // Made absolute because the folder is compared with others and written into entries, where a
  // relative path would depend on the working folder. If that fails, config_dir stays unset and
  // Target asks for no variable.
  std::error_code error;
  if (fs::path dir = fs::absolute(config::config_dir(), error); !error) {
    places.config_dir = std::move(dir);
  }
  return places;
}

// Answers the file to edit and whether the app seems installed, judged by what is on disk. Nothing
// is answered when no folder can be named, which setup and link report as a missing home folder.
std::optional<Places::Place> Places::of(AgentApp app) const {
  switch (app) {
    case AgentApp::claude_code:
      // With CLAUDE_CONFIG_DIR set, .claude.json is inside that folder; by default it is in the
      // home folder itself, beside .claude and not in it.
      if (claude_code) {
        return Place{*claude_code / ".claude.json", is_folder(*claude_code)};
      }
      if (!home) {
        return std::nullopt;
      }
      return Place{*home / ".claude.json",
                   is_file(*home / ".claude.json") || is_folder(*home / ".claude")};
    case AgentApp::claude_desktop:
      return claude_desktop(*this);
    case AgentApp::codex: {
      std::optional<fs::path> folder = codex;
      if (!folder && home) {
        folder = *home / ".codex";
      }
      if (!folder) {
        return std::nullopt;
      }
      return Place{*folder / "config.toml", is_folder(*folder)};
    }
  }
  return std::nullopt;
}

namespace agents {

Target Target::of(const Places& places, std::string_view program) {
  return Target{
      .program = std::string(program), .config_dir = places.config_dir, .home = places.home};
}

// Asks which configuration folder a program started with these variables and this home would use,
// and compares it with the one in use here. With no known folder there is nothing to compare, so
// each entry passes.
bool Target::reached_with(const Env& env) const {
  if (!config_dir) {
    return true;
  }
  const auto found = config::config_dir_in(
      [&env](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(name);
        // An empty value counts as unset, as in env_path.
        return it == env.end() || it->second.empty() ? std::nullopt : std::optional(it->second);
      },
      home);
  return found && same_folder(*found, *config_dir);
}

// Takes its own copy of the variables and drops CORVALEN_CONFIG_DIR from it, so the answer is
// whether the folder would be found without it. The value is answered only when it wouldn't.
std::optional<std::string> Target::dir_needed(Env env) const {
  if (const auto it = env.find(config::dir_variable); it != env.end()) {
    env.erase(it);
  }
  if (reached_with(env)) {
    return std::nullopt;
  }
  // config_dir is set here, since reached_with answers true without it.
  return path_text(*config_dir);
}

std::string_view display_name(AgentApp app) {
  switch (app) {
    case AgentApp::claude_code:
      return "Claude Code";
    case AgentApp::claude_desktop:
      return "Claude Desktop";
    case AgentApp::codex:
      return "Codex";
  }
  return "";
}

// An empty optional from the file layer is passed on as such and is no failure. Text that isn't
// UTF-8 is refused before an edit could write it back.
std::expected<std::optional<std::string>, std::string> read(const fs::path& path) {
  auto bytes = files::read(path);
  if (!bytes) {
    return std::unexpected(fmt::format("it can't be read ({})", bytes.error().message));
  }
  if (*bytes && !text::is_utf8(**bytes)) {
    return std::unexpected(std::string("it can't be read (stream did not contain valid UTF-8)"));
  }
  return std::move(*bytes);
}

// Nothing when there is no entry or its text doesn't parse; any other entry is either linked or
// elsewhere.
std::optional<LinkState> entry_state(const RawObject& servers, const Target& target) {
  const std::string* raw = servers.find(entry_name);
  if (raw == nullptr) {
    return std::nullopt;
  }
  auto entry = json::parse(*raw);
  if (!entry) {
    return std::nullopt;
  }
  return reaches(*entry, target) ? LinkState::linked : LinkState::elsewhere;
}

// One state for each project that has its own entry. Projects of another shape, or without the
// entry, add nothing, so an empty answer means no project overrides the top level.
std::vector<LinkState> scoped_states(const RawObject& projects, const Target& target) {
  std::vector<LinkState> states;
  for (const auto& [name, raw] : projects.members) {
    if (raw.find(entry_name) == std::string::npos) {
      continue;
    }
    MaybeObject project = raw_object(&raw);
    const auto* fields = std::get_if<RawObject>(&project);
    if (fields == nullptr) {
      continue;
    }
    MaybeObject servers = raw_object(fields->find("mcpServers"));
    if (const auto* found = std::get_if<RawObject>(&servers)) {
      if (auto state = entry_state(*found, target)) {
        states.push_back(*state);
      }
    }
  }
  return states;
}

// Builds on the entry that is there, so members such as "env" survive, and starts afresh when it
// is absent or no object. `servers` may be null.
RawObject servers_linked(const RawObject* servers, std::size_t depth, const Target& target,
                         bool with_type) {
  RawObject out = servers != nullptr ? *servers : RawObject{};
  json::Object entry;
  if (const std::string* raw = out.find(entry_name)) {
    if (auto value = json::parse(*raw); value && value->if_object() != nullptr) {
      entry = *value->if_object();
    }
  }
  // These members describe a server reached in another way than by starting a command, so they go
  // before "command" is set.
  for (const std::string_view stale :
       {"type", "url", "headers", "headersHelper", "oauth", "transport"}) {
    entry.erase(stale);
  }
  if (with_type) {
    entry.set("type", "stdio");
  }
  entry.set("command", target.program);
  entry.set("args", json::Array{json::Value("mcp")});
  place_dir_variable(entry, target);
  std::string text = json::to_pretty_string(entry);
  // The entry is printed as if it stood alone, so each line after the first moves in by two spaces
  // a level: 4 at depth 1, 8 at depth 3. Line breaks inside JSON strings are escaped, so a raw one
  // is layout.
  const std::string indent(2 * (depth + 1), ' ');
  std::string placed;
  placed.reserve(text.size());
  for (const char c : text) {
    placed += c;
    if (c == '\n') {
      placed += indent;
    }
  }
  out.set(entry_name, std::move(placed));
  return out;
}

AgentSetup setup(const Places& places, AgentApp app, std::string_view program) {
  const Target target = Target::of(places, program);
  // Starts as unreadable, which the return for an unknown place relies on.
  AgentSetup answer{.agent = app, .link = LinkState::unreadable};
  const auto place = places.of(app);
  if (!place) {
    answer.error = "this computer has no home folder";
    return answer;
  }
  answer.installed = place->installed;
  answer.config = path_text(place->config);
  const auto unreadable = [&](std::string reason) {
    answer.link = LinkState::unreadable;
    answer.error = std::move(reason);
    return answer;
  };
  auto text = read(place->config);
  if (!text) {
    return unreadable(text.error());
  }
  if (app == AgentApp::codex) {
    auto state = toml_state(*text, target);
    if (!state) {
      return unreadable(state.error());
    }
    answer.link = *state;
    return answer;
  }
  auto top = json_top(*text);
  if (!top) {
    return unreadable(top.error());
  }
  MaybeObject servers = raw_object(top->find("mcpServers"));
  if (std::holds_alternative<NotAnObject>(servers)) {
    return unreadable("its mcpServers isn't an object");
  }
  const auto* found = std::get_if<RawObject>(&servers);
  const std::optional<LinkState> top_state =
      entry_state(found != nullptr ? *found : RawObject{}, target);
  if (app == AgentApp::claude_desktop) {
    answer.link = top_state.value_or(LinkState::missing);
    return answer;
  }
  std::vector<LinkState> scoped;
  MaybeObject projects = raw_object(top->find("projects"));
  if (const auto* all = std::get_if<RawObject>(&projects)) {
    scoped = scoped_states(*all, target);
  }
  // One project that points elsewhere outweighs a linked top-level entry, as that project wouldn't
  // reach this program.
  if (std::any_of(scoped.begin(), scoped.end(),
                  [](LinkState s) { return s != LinkState::linked; })) {
    answer.link = LinkState::elsewhere;
  } else if (top_state) {
    answer.link = *top_state;
  } else {
    // Entries in projects alone, even linked ones, serve only those projects, so the app as a
    // whole isn't linked.
    answer.link = scoped.empty() ? LinkState::missing : LinkState::elsewhere;
  }
  return answer;
}

std::vector<AgentSetup> setups(std::string_view program) {
  const Places places = Places::from_env();
  std::vector<AgentSetup> out;
  for (const AgentApp app : agent_app::all) {
    out.push_back(setup(places, app, program));
  }
  return out;
}

// Edits, checks that the file stayed the same, saves, and answers the state read back from disk.
// Whether the app is installed isn't asked here.
std::expected<AgentSetup, std::string> link(const Places& places, AgentApp app,
                                            std::string_view program) {
  const std::string_view name = display_name(app);
  const auto place = places.of(app);
  if (!place) {
    return std::unexpected(
        fmt::format("{}'s settings can't be found: this computer has no home folder", name));
  }
  const std::string shown = path_text(place->config);
  const auto left_alone = [&](const std::string& reason) {
    return std::unexpected(
        fmt::format("{}'s settings at {} were left alone: {}", name, shown, reason));
  };

  // The app rewrites its own file often: an edit made on a text that changed before the save
  // is made again on the new text, once; a second change is the app's to keep.
  auto before = read(place->config);
  if (!before) {
    return left_alone(before.error());
  }
  std::expected<std::string, std::string> after;
  // Two edits at most: a change seen after the first sends the new text round again, and one seen
  // after the second ends in the refusal.
  for (int attempt = 0;; ++attempt) {
    after = edited(app, *before, Target::of(places, program));
    if (!after) {
      return left_alone(after.error());
    }
    auto now = read(place->config);
    if (!now) {
      return left_alone(now.error());
    }
    // Compares the optionals, so a file that appeared or vanished in between counts as a change
    // too.
    if (*now == *before) {
      break;
    }
    if (attempt == 1) {
      return left_alone("it changed while it was being edited; try again");
    }
    before = std::move(now);
  }

  if (auto saved = config::write_private_atomically(write_target(place->config), *after); !saved) {
    return std::unexpected(fmt::format("{}'s settings couldn't be saved at {}: {}", name, shown,
                                       saved.error().message));
  }
  return setup(places, app, program);
}

}  // namespace agents

}  // namespace corvalen
