/*
 * Reads a project manifest from JSON and writes it back. `read` runs the object's members through
 * a table of field handlers that fill a local Manifest, and the first error ends the read with its
 * message. `to_json` leaves out whatever is unset, empty or false, then appends the members held
 * in `kept`.
 */
#include "corvalen/manifest.hpp"

#include <array>
#include <utility>

#include "corvalen/text.hpp"

namespace corvalen::page {

namespace {

// These must match the field names in `read` and the keys written by `to_json`; the list is what
// stops a kept member from repeating one of them.
constexpr std::array<std::string_view, 5> own_keys = {"title", "group", "pages", "pinned", "done"};

// One item that is not a string fails the whole list, so no partial list is returned.
json::Read<std::vector<std::string>> read_names(const json::Value& v) {
  auto list = json::read_array(v);
  if (!list) {
    return std::unexpected(std::move(list.error()));
  }
  std::vector<std::string> names;
  names.reserve((*list)->size());
  for (const json::Value& item : **list) {
    auto name = json::read_string(item);
    if (!name) {
      return std::unexpected(std::move(name.error()));
    }
    names.push_back(std::move(*name));
  }
  return names;
}

// Anything but a literal true counts as false and is no error: 1 and "true" both leave the flag
// off.
bool is_literal_true(const json::Value& v) {
  const bool* b = v.if_bool();
  return b != nullptr && *b;
}

}  // namespace

std::expected<Manifest, std::string> Manifest::read(std::string_view bytes) {
  auto value = json::parse(text::lossy_utf8(bytes));
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  auto object = json::read_object(*value, "struct Manifest");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  Manifest manifest;
  // The returned handler holds a reference to the slot, so the manifest has to stay in place until
  // `read_record` is done.
  auto optional_text = [](std::optional<std::string>& slot) {
    return [&slot](const json::Value& v) -> std::expected<void, std::string> {
      auto text = json::read_optional_string(v);
      if (!text) {
        return std::unexpected(std::move(text.error()));
      }
      slot = std::move(*text);
      return {};
    };
  };
  auto flag = [](bool& slot) {
    return [&slot](const json::Value& v) -> std::expected<void, std::string> {
      slot = is_literal_true(v);
      return {};
    };
  };
  const std::array fields = {
      json::Field{"title", false, optional_text(manifest.title)},
      json::Field{"group", false, optional_text(manifest.group)},
      json::Field{"pages", false,
                  [&manifest](const json::Value& v) -> std::expected<void, std::string> {
                    auto names = read_names(v);
                    if (!names) {
                      return std::unexpected(std::move(names.error()));
                    }
                    manifest.pages = std::move(*names);
                    return {};
                  }},
      json::Field{"pinned", false, flag(manifest.pinned)},
      json::Field{"done", false, flag(manifest.done)},
  };
  if (auto r = json::read_record(**object, fields, &manifest.kept, json::Duplicates::refuse); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return manifest;
}

std::string Manifest::to_json() const {
  json::PrettyWriter w;
  w.begin_object();
  if (title) {
    w.key("title").string(*title);
  }
  if (group) {
    w.key("group").string(*group);
  }
  if (!pages.empty()) {
    w.key("pages").begin_array();
    for (const std::string& name : pages) {
      w.string(name);
    }
    w.end_array();
  }
  // A false flag is not written, so a manifest that spelled out "pinned": false loses that member
  // when it is read and written again.
  if (pinned) {
    w.key("pinned").boolean(true);
  }
  if (done) {
    w.key("done").boolean(true);
  }
  // A kept member can only carry one of the own keys when a caller put it there; the field wins
  // so that no key is written twice.
  w.members(kept, own_keys);
  w.end_object();
  std::string text = w.take();
  text += '\n';
  return text;
}

}  // namespace corvalen::page
