#include "corvalen/host.hpp"

#include <string_view>

namespace corvalen {

namespace {

// Appends `"key":` after a comma when the object already has a member.
void key(std::string& out, std::string_view name) {
  if (out.size() > 1) {
    out += ',';
  }
  json::append_quoted(out, name);
  out += ':';
}

void text(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  json::append_quoted(out, value);
}

void flag(std::string& out, std::string_view name, bool value) {
  key(out, name);
  out += value ? "true" : "false";
}

}  // namespace

std::string ProjectInfo::serialize() const {
  std::string out = "{";
  text(out, "name", name);
  text(out, "root", root);
  if (title) {
    text(out, "title", *title);
  }
  if (group) {
    text(out, "group", *group);
  }
  if (status) {
    text(out, "status", *status);
  }
  flag(out, "setUp", set_up);
  flag(out, "updated", updated);
  flag(out, "pinned", pinned);
  flag(out, "done", done);
  if (activity) {
    key(out, "activity");
    out += std::to_string(*activity);
  }
  out += '}';
  return out;
}

json::Value ProjectInfo::to_value() const {
  json::Object object;
  object.set("name", name);
  object.set("root", root);
  if (title) {
    object.set("title", *title);
  }
  if (group) {
    object.set("group", *group);
  }
  if (status) {
    object.set("status", *status);
  }
  object.set("setUp", set_up);
  object.set("updated", updated);
  object.set("pinned", pinned);
  object.set("done", done);
  if (activity) {
    object.set("activity", *activity);
  }
  return object;
}

}  // namespace corvalen
