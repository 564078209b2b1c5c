#pragma once

// The window's command table: the fifteen commands of the application, each with its arguments
// read before any work, the thread it runs on, its JSON result and its failure texts. The shell
// answers its own commands and names outside the table.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/app_host.hpp"
#include "corvalen/errors.hpp"
#include "corvalen/runtime.hpp"
#include "corvalen/shell.hpp"
#include "corvalen/window.hpp"

namespace corvalen {

class CommandTable final : public CommandHandler {
 public:
  // `opener` and `runtime` outlive the table.
  CommandTable(std::shared_ptr<AppHost> app, Opener& opener, Runtime& runtime);

  bool dispatch(const std::string& name, json::Value args, CommandReply& reply) override;

 private:
  std::shared_ptr<AppHost> app_;
  Opener& opener_;
  Runtime& runtime_;
};

namespace commands {

// The names of the table, in its order.
std::span<const std::string_view> names();

// This program's own path as text; or "the app can't tell where it is installed: " and the
// system's message.
std::expected<std::string, std::string> executable();

// What the page receives for a project failure: its message text.
std::string said(const ProjectError& error);

// `fs_import`: copies files and folders of the computer into `folder` of the open project and
// answers their new project paths. The first failure ends it; what was copied before stays.
std::expected<std::vector<std::string>, std::string> import_sources(
    const OpenProject& open, const std::vector<std::string>& sources, std::string_view folder);

}  // namespace commands

}  // namespace corvalen
