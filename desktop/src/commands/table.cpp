/*
 * Answers the page's commands. CommandTable::dispatch matches the name, reads the arguments on the
 * calling thread and refuses bad ones at once; the work itself then runs as a task on the run
 * time, either on a worker or on the blocking pool. Each task gives its result as JSON text, or a
 * failure text, to the reply it was handed. Tasks outlive the dispatch call, so they own their
 * arguments and share the AppHost, while the opener and the run time are only referred to.
 */
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <utility>

#include "corvalen/agents.hpp"
#include "corvalen/command_args.hpp"
#include "corvalen/commands.hpp"
#include "corvalen/config.hpp"
#include "corvalen/export.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/request.hpp"
#include "corvalen/serve_mcp.hpp"
#include "corvalen/settings.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

namespace {

namespace fs = std::filesystem;

// The names that commands::names reports. Dispatch does not look here but compares names one by
// one, so a new command needs an entry in this array, a larger array size and a branch in
// dispatch.
constexpr std::array<std::string_view, 15> table_names = {
    "project_current", "project_open",    "project_list", "project_forget", "project_mark",
    "project_request", "fs_import",       "fs_reveal",    "open_link",      "export_timeline",
    "settings",        "settings_change", "mcp_status",   "agent_link",     "agent_setups"};

using Work = std::move_only_function<CommandAnswer()>;

// A path the person typed: "~" and "~/..." name their home folder, as in a shell.
std::string typed_path(std::string path) {
  // With the home folder /home/a, "~" becomes "/home/a" and "~/films" becomes "/home/a/films", as
  // substr(1) keeps the slash. "~bob/films" is left alone, and so is every path when no home
  // folder is found.
  if (path != "~" && !path.starts_with("~/")) {
    return path;
  }
  const auto home = config::home_folder();
  return home ? home->string() + path.substr(1) : path;
}

// The answer of commands with nothing to tell: answers are JSON text, so even these need a value.
std::string null_text() {
  return "null";
}

std::string json_text(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// Joins items into a JSON array, where `write` must give each one as finished JSON text. The texts
// a and b through json_text give ["a","b"]; no items give [].
template <typename T, typename Write>
std::string list_text(const std::vector<T>& items, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "" : ",";
    out += write(items[i]);
  }
  return out + "]";
}

// `pinned` and `done`: true, false, null or absent; null and absent both give no value.
json::Read<std::optional<bool>> read_flag(const json::Value& value) {
  return json::read_optional_bool(value);
}

json::Read<std::vector<std::string>> read_texts(const json::Value& value) {
  return json::read_list<std::string>(value, json::read_string);
}

// Runs `work` without blocking the caller; a task that throws answers the run time's text.
void run_on(Runtime& runtime, bool blocking, Work work, CommandReply reply) {
  auto task = [work = std::move(work), reply = std::move(reply)]() mutable {
    CommandAnswer answer;
    try {
      answer = work();
    } catch (...) {
      answer = std::unexpected(runtime_detail::failure_text(std::current_exception()));
    }
    // Outside the try block, so that an exception thrown by the reply itself is not caught here
    // and answered a second time.
    reply(std::move(answer));
  };
  if (blocking) {
    (void)runtime.spawn_blocking(std::move(task));
  } else {
    (void)runtime.spawn(std::move(task));
  }
}

}  // namespace

namespace commands {

std::span<const std::string_view> names() {
  return table_names;
}

std::expected<std::string, std::string> executable() {
  if (auto path = mcp_files::own_executable()) {
    return std::move(*path);
  }
  return std::unexpected(std::string("the app can't tell where it is installed"));
}

std::string said(const ProjectError& error) {
  return error.message();
}

}  // namespace commands

// The opener and the run time are kept by reference and must outlive this table and also the tasks
// it starts, which go on using the opener after dispatch has returned.
CommandTable::CommandTable(std::shared_ptr<AppHost> app, Opener& opener, Runtime& runtime)
    : app_(std::move(app)), opener_(opener), runtime_(runtime) {}

// Answers true once the reply has been used or moved into a task, so a branch that matches must
// return straight away and leave `reply` alone afterwards. The three helpers below capture by
// reference, which holds only because they run before this call ends.
bool CommandTable::dispatch(const std::string& name, json::Value args, CommandReply& reply) {
  const auto refuse = [&](std::string text) {
    reply(std::unexpected(std::move(text)));
    return true;
  };
  const auto worker = [&](Work work) {
    run_on(runtime_, false, std::move(work), std::move(reply));
    return true;
  };
  const auto blocking = [&](Work work) {
    run_on(runtime_, true, std::move(work), std::move(reply));
    return true;
  };
  // Tasks capture this copy instead of the table, so the AppHost lives until the last of them is
  // done.
  const std::shared_ptr<AppHost> app = app_;

  if (name == "project_current") {
    return worker([app]() -> CommandAnswer {
      const auto open = app->current();
      return open ? open->info().serialize() : null_text();
    });
  }
  if (name == "project_open") {
    auto path = command_args::text(args, "path", name);
    if (!path) {
      return refuse(path.error());
    }
    // Only here is "~" expanded. project_forget and project_mark pass the path on unchanged,
    // because it is compared as text with the roots in the list.
    return worker([app, path = typed_path(std::move(*path))]() -> CommandAnswer {
      auto opened = app->open(path);
      if (!opened) {
        return std::unexpected(opened.error());
      }
      return opened->info().serialize();
    });
  }
  if (name == "project_list") {
    return blocking([app]() -> CommandAnswer {
      return list_text(app->projects(), [](const ProjectInfo& info) { return info.serialize(); });
    });
  }
  if (name == "project_forget") {
    auto path = command_args::text(args, "path", name);
    if (!path) {
      return refuse(path.error());
    }
    return worker([app, path = std::move(*path)]() -> CommandAnswer {
      app->forget(path);
      return null_text();
    });
  }
  if (name == "project_mark") {
    auto path = command_args::text(args, "path", name);
    auto pinned = command_args::read(args, "pinned", name, read_flag, true);
    auto done = command_args::read(args, "done", name, read_flag, true);
    if (!path || !pinned || !done) {
      // With several bad arguments the first in the order path, pinned, done is reported, so the
      // refusal does not vary.
      return refuse(!path ? path.error() : !pinned ? pinned.error() : done.error());
    }
    return blocking(
        [app, path = std::move(*path), pinned = *pinned, done = *done]() -> CommandAnswer {
          if (auto marked = app->mark(path, pinned, done); !marked) {
            return std::unexpected(marked.error());
          }
          return null_text();
        });
  }
  if (name == "project_request") {
    // Deserializing consumes the value, so the member is moved out of the arguments in place.
    // Arguments that are not an object are refused like an object without the member.
    json::Object* object = args.if_object();
    json::Value* member = object != nullptr ? object->find("request") : nullptr;
    if (member == nullptr) {
      return refuse(command_args::refusal(name, "request", json::missing_field("request")));
    }
    auto request = ProjectRequest::deserialize(std::move(*member));
    if (!request) {
      return refuse(command_args::refusal(name, "request", request.error()));
    }
    return worker([app, request = std::move(*request)]() mutable -> CommandAnswer {
      auto open = app->require();
      if (!open) {
        return std::unexpected(open.error());
      }
      auto answer = ProjectRequest::handle(std::move(request), *open->project);
      if (!answer) {
        return std::unexpected(commands::said(answer.error()));
      }
      return json::to_string(*answer);
    });
  }
  if (name == "fs_import") {
    auto sources = command_args::read(args, "sources", name, read_texts);
    auto folder = command_args::text(args, "folder", name);
    if (!sources || !folder) {
      return refuse(!sources ? sources.error() : folder.error());
    }
    return worker(
        [app, sources = std::move(*sources), folder = std::move(*folder)]() -> CommandAnswer {
          auto open = app->require();
          if (!open) {
            return std::unexpected(open.error());
          }
          auto imported = commands::import_sources(*open, sources, folder);
          if (!imported) {
            return std::unexpected(imported.error());
          }
          return list_text(*imported, json_text);
        });
  }
  if (name == "fs_reveal") {
    auto path = command_args::text(args, "path", name);
    if (!path) {
      return refuse(path.error());
    }
    Opener& opener = opener_;
    return worker([app, &opener, path = std::move(*path)]() -> CommandAnswer {
      auto open = app->require();
      if (!open) {
        return std::unexpected(open.error());
      }
      auto normal = paths::normalize(path);
      if (!normal) {
        return std::unexpected(normal.error().message());
      }
      // An empty normalized path means the project folder itself. canonical resolves links and
      // needs the place to exist, so a file that is gone ends here with the system's own message.
      std::error_code error;
      const fs::path place =
          fs::canonical(normal->empty() ? open->root : open->root / *normal, error);
      if (error) {
        return std::unexpected(os_error_message(error.value()));
      }
      if (auto shown = opener.reveal(place); !shown) {
        return std::unexpected(shown.error());
      }
      return null_text();
    });
  }
  if (name == "open_link") {
    auto url = command_args::text(args, "url", name);
    if (!url) {
      return refuse(url.error());
    }
    // Binds the opener itself, so the task does not reach through the table, which may be gone by
    // then.
    Opener& opener = opener_;
    return worker([&opener, url = std::move(*url)]() -> CommandAnswer {
      // An allow list: text without a scheme, and any scheme other than http and https, such as
      // file, is refused before the opener sees it.
      const auto scheme = paths::link_scheme(url);
      if (!scheme || (*scheme != "http" && *scheme != "https")) {
        return std::unexpected(std::string("only web links open from here"));
      }
      if (auto opened = opener.open_url(url); !opened) {
        return std::unexpected(opened.error());
      }
      return null_text();
    });
  }
  if (name == "export_timeline") {
    auto path = command_args::text(args, "path", name);
    if (!path) {
      return refuse(path.error());
    }
    return blocking([app, path = std::move(*path)]() -> CommandAnswer {
      auto open = app->require();
      if (!open) {
        return std::unexpected(open.error());
      }
      // The callback refers to `app` and `path` inside this task, which live for the whole export.
      // Progress events carry the path as the page gave it, so the page can match them to its
      // request.
      auto exported = export_::export_timeline(
          *open, path, [&](double fraction) { app->export_progress(path, fraction); });
      if (!exported) {
        return std::unexpected(exported.error().message());
      }
      return json_text(*exported);
    });
  }
  if (name == "settings") {
    return worker([app]() -> CommandAnswer {
      // Two layers: the outer one fails when the settings cannot be read, the inner one is empty
      // when there are none yet. The page gets a failure text for the first and null for the
      // second.
      auto fields = config::settings_fields(app->dir());
      if (!fields) {
        return std::unexpected("Corvalen couldn't read its settings (settings.json): " +
                               fields.error().message);
      }
      return *fields ? Settings::read(**fields).to_json() : null_text();
    });
  }
  if (name == "settings_change") {
    auto change = command_args::read(args, "change", name, settings::read_change);
    if (!change) {
      return refuse(change.error());
    }
    return blocking([app, change = std::move(*change)]() -> CommandAnswer {
      auto saved = app->change_settings(change);
      if (!saved) {
        return std::unexpected(saved.error());
      }
      // The same text that change_settings sends to the window as its event, with the same
      // revision, so the page can tell that the two describe one change.
      return saved->serialize();
    });
  }
  if (name == "mcp_status") {
    return worker([app]() -> CommandAnswer { return app->mcp().serialize(); });
  }
  if (name == "agent_link" || name == "agent_setups") {
    // Stays empty for agent_setups, and that is how the task below tells the two commands apart.
    std::optional<AgentApp> agent;
    if (name == "agent_link") {
      auto read = command_args::read(args, "agent", name, agent_app::deserialize);
      if (!read) {
        return refuse(read.error());
      }
      agent = *read;
    }
    // The program's path is taken on a worker, the agents' files are read on the blocking pool.
    Runtime& runtime = runtime_;
    (void)runtime_.spawn([&runtime, agent, reply = std::move(reply)]() mutable {
      // This task owns the reply: it either answers here, when the program's path is unknown, or
      // hands the reply to run_on, but never both.
      auto program = commands::executable();
      if (!program) {
        reply(std::unexpected(program.error()));
        return;
      }
      run_on(
          runtime, true,
          [agent, program = std::move(*program)]() -> CommandAnswer {
            const Places places = Places::from_env();
            if (agent) {
              auto linked = agents::link(places, *agent, program);
              if (!linked) {
                return std::unexpected(linked.error());
              }
              return linked->serialize();
            }
            std::vector<AgentSetup> all;
            // One entry for each known agent, in the order of agent_app::all.
            for (const AgentApp app : agent_app::all) {
              all.push_back(agents::setup(places, app, program));
            }
            return list_text(all, [](const AgentSetup& setup) { return setup.serialize(); });
          },
          std::move(reply));
    });
    return true;
  }
  // An unknown name: the reply is untouched and still the caller's to use.
  return false;
}

}  // namespace corvalen
