// The project tools: finding, creating, opening, describing and marking projects. Five work
// without an open project and reach the application only through the Host; set_project and
// list_pages work on the open project.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "corvalen/listing.hpp"
#include "corvalen/manifest.hpp"
#include "corvalen/page_kind.hpp"
#include "corvalen/page_list.hpp"
#include "corvalen/project.hpp"
#include "corvalen/text.hpp"
#include "corvalen/tool_args.hpp"
#include "tools/families.hpp"

namespace corvalen::tools::projects {

namespace {

// The pages of a project, with "open", "name" and "root" of the project open now, if any.
json::Value open_json(Host& host, const Pages& pages) {
  json::Value out = pages.serialize();
  if (const std::optional<OpenProject> open = host.project()) {
    const ProjectInfo info = open->info();
    json::Object& members = *out.if_object();
    members.set("name", info.name);
    members.set("open", true);
    members.set("root", info.root);
  }
  return out;
}

// "pages": absent gives no order; otherwise a list of names, which may be empty.
ToolResult<std::optional<std::vector<std::string>>> page_names(const json::Object& arguments) {
  const json::Value* value = arguments.find("pages");
  if (value == nullptr) {
    return std::nullopt;
  }
  const json::Array* list = value->if_array();
  if (list == nullptr) {
    return refuse("\"pages\" must be a list of names");
  }
  std::vector<std::string> names;
  names.reserve(list->size());
  for (const json::Value& element : *list) {
    const std::string* name = element.if_string();
    if (name == nullptr) {
      return refuse("each of \"pages\" must be a file name");
    }
    names.push_back(*name);
  }
  return names;
}

// A flag of mark_project: absent or null is not given, a boolean is the flag.
ToolResult<std::optional<bool>> mark(const json::Object& arguments, std::string_view key) {
  const json::Value* value = arguments.find(key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  const bool* b = value->if_bool();
  if (b == nullptr) {
    return refuse(fmt::format("\"{}\" must be true or false", key));
  }
  return *b;
}

// The root that mark_project names: the open project's when no path is given, else the path
// with its links resolved (or as given when it cannot be).
ToolResult<std::string> mark_root(Host& host, const json::Object& arguments) {
  const std::optional<std::string> given = optional_text(arguments, "path");
  if (!given) {
    const std::optional<OpenProject> open = host.project();
    if (!open) {
      return refuse("no project is open: pass the project's path");
    }
    return open->info().root;
  }
  std::error_code failed;
  const std::filesystem::path canonical = std::filesystem::canonical(*given, failed);
  if (failed) {
    return *given;
  }
  return text::lossy_utf8(canonical.native());
}

}  // namespace

Answer get_project(Host& host, const json::Object& /*arguments*/) {
  const std::optional<OpenProject> open = host.project();
  if (!open) {
    return object({{"hint",
                    "Ask the user to open a project folder in Corvalen, or call "
                    "open_project."},
                   {"open", false}});
  }
  const Project& project = *open->project;
  auto found = project.timelines_and_recordings();
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  auto pages = project.pages();
  if (!pages) {
    return std::unexpected(std::move(pages.error()));
  }
  json::Value out = open_json(host, *pages);
  out.if_object()->set("recordings", paths_of(std::move(found->recordings)));
  out.if_object()->set("timelines", paths_of(std::move(found->timelines)));
  return out;
}

Answer list_projects(Host& host, const json::Object& /*arguments*/) {
  std::optional<std::string> open_root;
  if (const std::optional<OpenProject> open = host.project()) {
    open_root = open->info().root;
  }
  std::vector<ProjectInfo> known = host.projects();
  listing::list_order(known);
  json::Array listed;
  listed.reserve(known.size());
  for (const ProjectInfo& info : known) {
    json::Value entry = info.to_value();
    entry.if_object()->set("open", open_root == info.root);
    listed.push_back(std::move(entry));
  }
  return object({{"projects", std::move(listed)}});
}

Answer create_project(Host& host, const json::Object& arguments) {
  auto path = text(arguments, "path");
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  auto opened = host.open_project(*path, true);
  if (!opened) {
    return refuse(std::move(opened.error()));
  }
  Project& project = *opened->project;
  const bool was_set_up = project.is_set_up();
  std::optional<page::Kind> kind;
  if (const std::optional<std::string> named = optional_text(arguments, "kind")) {
    kind = page::Kind::parse(*named);
    if (!kind) {
      return refuse(fmt::format("kind is \"history\" or \"ambient\", not \"{}\"", *named));
    }
  }
  const std::optional<std::string> title = optional_text(arguments, "title");
  const std::optional<std::string> group = optional_text(arguments, "group");
  auto pages = project.set_up(title, group, kind);
  if (!pages) {
    return std::unexpected(std::move(pages.error()));
  }
  // The pages of a new project are new to the user, not changes to mark; the answer shows them
  // as they are once seen.
  if (!was_set_up) {
    if (auto seen = project.see_all(); !seen) {
      return std::unexpected(std::move(seen.error()));
    }
    pages = project.pages();
    if (!pages) {
      return std::unexpected(std::move(pages.error()));
    }
  }
  report(host, std::vector<std::string>{});
  host.projects_changed();
  return open_json(host, *pages);
}

Answer open_project(Host& host, const json::Object& arguments) {
  auto path = text(arguments, "path");
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  auto opened = host.open_project(*path, flag(arguments, "create"));
  if (!opened) {
    return refuse(std::move(opened.error()));
  }
  const ProjectInfo info = opened->info();
  return object({{"name", info.name}, {"open", true}, {"root", info.root}});
}

Answer mark_project(Host& host, const json::Object& arguments) {
  auto root = mark_root(host, arguments);
  if (!root) {
    return std::unexpected(std::move(root.error()));
  }
  auto pinned = mark(arguments, "pinned");
  if (!pinned) {
    return std::unexpected(std::move(pinned.error()));
  }
  auto done = mark(arguments, "done");
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  if (!*pinned && !*done) {
    return refuse("say pinned, done or both");
  }
  if (auto marked = host.mark_project(*root, *pinned, *done); !marked) {
    return refuse(std::move(marked.error()));
  }
  json::Value project(nullptr);
  for (const ProjectInfo& info : host.projects()) {
    if (info.root == *root) {
      project = info.to_value();
      break;
    }
  }
  return object({{"project", std::move(project)}, {"root", *root}});
}

Answer set_project(Host& host, const OpenProject& open, const json::Object& arguments) {
  auto order = page_names(arguments);
  if (!order) {
    return std::unexpected(std::move(order.error()));
  }
  const std::optional<std::string> title = optional_text(arguments, "title");
  const std::optional<std::string> group = optional_text(arguments, "group");
  auto manifest = open.project->set_manifest(title, group, std::move(*order));
  if (!manifest) {
    return std::unexpected(std::move(manifest.error()));
  }
  report(host, std::string(page::manifest_path()));
  host.projects_changed();
  // The manifest's own file form holds exactly the keys the answer shows.
  auto value = json::parse(manifest->to_json());
  if (!value) {
    return refuse(std::move(value.error()));
  }
  return std::move(*value);
}

Answer list_pages(Host& /*host*/, const OpenProject& open, const json::Object& /*arguments*/) {
  auto pages = open.project->pages();
  if (!pages) {
    return std::unexpected(std::move(pages.error()));
  }
  return pages->serialize();
}

}  // namespace corvalen::tools::projects
