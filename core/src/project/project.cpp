/*
 * Builds and moves the project object, hands out its locks, and decides what kind a folder is. A
 * folder's kind comes from its "metadata.json": a bounded read goes through `metadata_value` and
 * the two `type_named` functions to `kind_named`, and whatever fails on the way makes it a plain
 * folder. Walks use the same path through `typed_walk`, so a listed folder and one asked about
 * directly get the same kind. Pending reviews are cleared of files that are gone whenever they are
 * read.
 */
#include <utility>

#include "corvalen/project.hpp"
#include "corvalen/text.hpp"
#include "project/internal.hpp"
#include "project/locks.hpp"

namespace corvalen {

std::string_view EntryKind::name() const {
  switch (value_) {
    case Folder:
      return "folder";
    case Timeline:
      return "timeline";
    case Recording:
      return "recording";
    case File:
      break;
  }
  return "file";
}

json::Value Entry::to_json() const {
  json::Object object;
  object.set("name", name);
  object.set("path", path);
  object.set("kind", kind.name());
  object.set("media", media.name());
  // The size is left out when unknown, and "review" is written only when true, so readers must
  // take a missing key as no review.
  if (size) {
    object.set("size", *size);
  }
  object.set("hidden", hidden);
  if (review) {
    object.set("review", true);
  }
  return object;
}

json::Value Entry::to_json(std::span<const Entry> entries) {
  json::Array array;
  array.reserve(entries.size());
  for (const auto& entry : entries) {
    array.push_back(entry.to_json());
  }
  return array;
}

Project::Project(std::shared_ptr<Store> store, std::string name)
    : Project(std::move(store), std::move(name), Reviews::in_memory()) {}

// The locks live on the heap because a mutex cannot be moved, while a project can. The seen set
// starts in memory until `with_seen` replaces it.
Project::Project(std::shared_ptr<Store> store, std::string name, Reviews reviews)
    : store_(std::move(store)),
      name_(std::move(name)),
      locks_(std::make_unique<Locks>()),
      reviews_(std::move(reviews)),
      seen_(Reviews::in_memory()) {}

Project::Project(Project&&) noexcept = default;
Project& Project::operator=(Project&&) noexcept = default;
Project::~Project() = default;

Project Project::with_seen(Reviews seen) && {
  seen_ = std::move(seen);
  return std::move(*this);
}

// The histories are handed out together with the held lock that guards them, so the pointer may be
// used only while the guard lives.
Project::EditsGuard Project::lock_edits() const {
  return EditsGuard(std::unique_lock(locks_->edits), &locks_->histories);
}

std::unique_lock<std::mutex> Project::lock_recordings() const {
  return std::unique_lock(locks_->recordings);
}

std::optional<std::string> Project::folder_type(const Store& store, std::string_view folder) {
  auto read = store.read_at_most(paths::join(folder, "metadata.json"), metadata_limit);
  if (!read) {
    return std::nullopt;
  }
  return project_detail::type_named(*read);
}

EntryKind Project::folder_kind(const Store& store, std::string_view folder) {
  return project_detail::kind_named(folder_type(store, folder));
}

// Drops reviews whose path no longer names a file, and saves only when something was dropped. The
// result still holds the lock on the reviews, so callers should let it go soon.
Pending Project::pending_reviews() const {
  Pending pending = reviews_.lock();
  const auto gone = pending.remove_if(
      [&](const std::string& path) { return store_->kind(path) != PathKind::File; });
  if (gone > 0) {
    pending.save();
  }
  return pending;
}

ProjectResult<std::optional<std::string>> Project::review(std::string_view path) const {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(normal.error()));
  }
  const Pending pending = pending_reviews();
  if (const std::string* baseline = pending.find(*normal)) {
    // Copies the text, since `pending` and its lock end with this call.
    return *baseline;
  }
  return std::nullopt;
}

namespace project_detail {

std::optional<std::string> type_named(const BoundedRead& own_file) {
  const std::string* bytes = std::get_if<std::string>(&own_file);
  if (bytes == nullptr) {
    return std::nullopt;
  }
  const auto metadata = metadata_value(*bytes);
  if (!metadata) {
    return std::nullopt;
  }
  const std::string* type = type_named(*metadata);
  if (type == nullptr) {
    return std::nullopt;
  }
  return *type;
}

EntryKind kind_named(const std::optional<std::string>& type) {
  // An empty optional equals no string, so a folder without a type falls through to the plain
  // kind.
  if (type == "timeline") {
    return EntryKind::Timeline;
  }
  if (type == "recording") {
    return EntryKind::Recording;
  }
  return EntryKind::Folder;
}

WalkOptions typed_walk(bool folders_only) {
  return {
      .own_file = "metadata.json",
      .limit = Project::metadata_limit,
      .keep = [](const BoundedRead& read) { return type_named(read).value_or(""); },
      .folders_only = folders_only,
  };
}

std::optional<json::Value> metadata_value(std::string_view bytes) {
  // Only an object can name a type; an array is never read as one.
  const auto start = bytes.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos || bytes[start] != '{') {
    return std::nullopt;
  }
  auto value = json::parse(bytes);
  if (!value) {
    return std::nullopt;
  }
  return std::move(*value);
}

const std::string* type_named(const json::Value& metadata) {
  const json::Object* object = metadata.if_object();
  // With "type" given twice, neither value is trusted to be the one meant.
  if (object == nullptr || object->is_duplicate("type")) {
    return nullptr;
  }
  const json::Value* type = object->find("type");
  return type != nullptr ? type->if_string() : nullptr;
}

}  // namespace project_detail

}  // namespace corvalen
