#pragma once

// Linking this program into the configuration of three agent apps as the stdio MCP server
// "corvalen": where each app keeps its file, whether the entry is there and reaches this program,
// and the edit that puts it there. The files belong to other programs, so they are read without
// change and edited as little as possible: other members keep their order and exact text, and a
// TOML file keeps its comments and layout.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvalen/host.hpp"

namespace corvalen {

// Where agent apps keep their configuration, from the environment.
struct Places {
  std::optional<std::filesystem::path> home{};
  // The per-user application folder ($XDG_CONFIG_HOME, else ~/.config) that Claude Desktop uses.
  std::optional<std::filesystem::path> application_support{};
  // Packaged installations of Claude Desktop live here on systems that have it; not on Linux.
  std::optional<std::filesystem::path> local_application_data{};
  std::optional<std::filesystem::path> claude_code{};  // CLAUDE_CONFIG_DIR
  std::optional<std::filesystem::path> codex{};        // CODEX_HOME
  // The configuration folder of the program that links, absolute; none leaves an entry's
  // environment out of judging and writing it.
  std::optional<std::filesystem::path> config_dir{};

  struct Place {
    std::filesystem::path config;
    bool installed = false;
  };

  static Places from_env();
  // None when the path cannot be formed (no home folder).
  [[nodiscard]] std::optional<Place> of(AgentApp app) const;
};

namespace agents {

// The variables an entry's environment gives the bridge it starts, by name.
using Env = std::map<std::string, std::string, std::less<>>;

// What a linked entry does: it starts `program` with the one argument "mcp", and the stdio bridge
// it starts finds `config_dir`. An agent app starts the bridge with only HOME and PATH (`home`)
// and its own variables, plus the entry's environment; so when this program's folder is not the
// one found there by default, the entry names it in CORVALEN_CONFIG_DIR, and only then.
struct Target {
  std::string program;
  std::optional<std::filesystem::path> config_dir{};
  std::optional<std::filesystem::path> home{};

  static Target of(const Places& places, std::string_view program);

  // The entry's environment leads the bridge to `config_dir` (always, without one).
  [[nodiscard]] bool reached_with(const Env& env) const;
  // The CORVALEN_CONFIG_DIR the entry needs beside its other variables (its own value of it is
  // disregarded); none when the folder is reached without it, or there is no `config_dir`.
  [[nodiscard]] std::optional<std::string> dir_needed(Env env) const;
};

// "Claude Code", "Claude Desktop", "Codex".
std::string_view display_name(AgentApp app);

// A JSON object read as its members' raw value texts, exactly as written, in file order. A name
// given twice keeps its first place and its last value.
struct RawObject {
  std::vector<std::pair<std::string, std::string>> members;

  [[nodiscard]] const std::string* find(std::string_view name) const;
  // Replaces the value in place, or adds the member last.
  void set(std::string_view name, std::string raw);
};

// The file's text; none when it does not exist; or "it can't be read (...)".
std::expected<std::optional<std::string>, std::string> read(const std::filesystem::path& path);

// The whole file as a raw object: empty for no text or blank text, else exactly one object, or
// "it isn't a JSON object (...)".
std::expected<RawObject, std::string> json_top(const std::optional<std::string>& text);

// A member's raw value: absent for none or "null", the object it holds, or not an object.
struct NotAnObject {};
using MaybeObject = std::variant<std::monostate, RawObject, NotAnObject>;
MaybeObject raw_object(const std::string* raw);

// The state of the "corvalen" member of one servers object; none when there is no entry.
std::optional<LinkState> entry_state(const RawObject& servers, const Target& target);

// Claude Code's project-scoped entries, in file order.
std::vector<LinkState> scoped_states(const RawObject& projects, const Target& target);

// The object laid out for its nesting depth: members at 2 x (depth + 1) spaces.
std::string render(const RawObject& object, std::size_t depth);

// The servers object with the "corvalen" entry rewritten to reach `target`.
RawObject servers_linked(const RawObject* servers, std::size_t depth, const Target& target,
                         bool with_type);

// Always answers: failures become the unreadable state.
AgentSetup setup(const Places& places, AgentApp app, std::string_view program);

// All three apps, in order.
std::vector<AgentSetup> setups(std::string_view program);

// Writes the entry into the app's file and answers its state as saved, or a message.
std::expected<AgentSetup, std::string> link(const Places& places, AgentApp app,
                                            std::string_view program);

// The Codex file's new text with the entry linked, or the refusal's reason. Checked by reading
// both texts whole: nothing but the entry may differ.
std::expected<std::string, std::string> link_toml(const std::optional<std::string>& text,
                                                  const Target& target);
// The state of Codex's entry in the text, or the unreadable reason.
std::expected<LinkState, std::string> toml_state(const std::optional<std::string>& text,
                                                 const Target& target);

}  // namespace agents

}  // namespace corvalen
