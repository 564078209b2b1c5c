// Timelines in a project folder: finding the folder behind a path, reading and writing the
// timeline file through the store, edits with per-timeline undo and redo under the edits lock,
// new timeline folders, the list of timelines and the folders that receive a part's media.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvalen/project.hpp"
#include "storage.hpp"

namespace corvalen {

namespace {

constexpr std::string_view timeline_type = "timeline";

// The timeline of a folder already known to be a timeline folder.
ProjectResult<Timeline> read_timeline(const Store& store, std::string_view folder) {
  auto bytes = store.read(storage::own_file(folder));
  if (!bytes) {
    return std::unexpected(ProjectError::from(bytes.error()));
  }
  auto timeline = Timeline::parse(storage::as_text(std::move(*bytes)));
  if (!timeline) {
    return std::unexpected(ProjectError(std::move(timeline.error())));
  }
  return timeline;
}

}  // namespace

ProjectResult<std::string> Project::timeline_folder(std::string_view path) const {
  auto folder = storage::folder_behind(*store_, path);
  if (!folder) {
    return folder;
  }
  if (folder_type(*store_, *folder) != timeline_type) {
    return std::unexpected(ProjectError(ProjectError::NotATimeline{std::move(*folder)}));
  }
  return folder;
}

ProjectResult<Timeline> Project::load_timeline(std::string_view path) const {
  auto folder = timeline_folder(path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  return read_timeline(*store_, *folder);
}

ProjectResult<void> Project::save_timeline(Store& store, std::string_view folder,
                                           const Timeline& timeline) {
  if (auto written = store.write(storage::own_file(folder), timeline.to_json()); !written) {
    return std::unexpected(ProjectError::from(written.error()));
  }
  return {};
}

ProjectResult<Project::EditedTimeline> Project::edit_timeline(std::string_view path,
                                                              TimelineOp op) {
  const EditsGuard edits = lock_edits();
  auto folder = timeline_folder(path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  auto old = read_timeline(*store_, *folder);
  if (!old) {
    return std::unexpected(std::move(old.error()));
  }
  Timeline edited = *old;
  auto applied = edited.apply_inner(std::move(op));
  if (!applied) {
    return std::unexpected(ProjectError(std::move(applied.error())));
  }
  edited.normalize();
  // Written even when nothing changed, so an older file version is brought up to date.
  if (auto saved = save_timeline(*store_, *folder, edited); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (edited != *old) {
    History& history = edits.histories()[*folder];
    if (history.undo.size() >= max_undo) {
      history.undo.erase(
          history.undo.begin(),
          history.undo.begin() + static_cast<std::ptrdiff_t>(history.undo.size() - max_undo + 1));
    }
    history.undo.push_back(std::move(*old));
    history.redo.clear();
  }
  return EditedTimeline{std::move(edited), std::move(*applied)};
}

ProjectResult<Timeline> Project::step_timeline(std::string_view path, bool undo) {
  const EditsGuard edits = lock_edits();
  auto folder = timeline_folder(path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  auto current = read_timeline(*store_, *folder);
  if (!current) {
    return current;
  }
  History& history = edits.histories()[*folder];
  std::vector<Timeline>& source = undo ? history.undo : history.redo;
  std::vector<Timeline>& target = undo ? history.redo : history.undo;
  if (source.empty()) {
    if (undo) {
      return std::unexpected(ProjectError(ProjectError::NothingToUndo{}));
    }
    return std::unexpected(ProjectError(ProjectError::NothingToRedo{}));
  }
  // Taken off before saving: a snapshot whose save failed is not offered again.
  Timeline snapshot = std::move(source.back());
  source.pop_back();
  if (auto saved = save_timeline(*store_, *folder, snapshot); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  target.push_back(std::move(*current));
  return snapshot;
}

ProjectResult<std::string> Project::create_timeline(std::string_view parent,
                                                    std::string_view name) {
  auto folder = create_folder(parent, name);
  if (!folder) {
    return folder;
  }
  const Timeline timeline{
      .id = storage::own_id("timeline", *folder),
  };
  // A failed write leaves the new folder behind, empty.
  if (auto saved = save_timeline(*store_, *folder, timeline); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return folder;
}

ProjectResult<std::vector<Entry>> Project::timelines() const {
  return storage::every(*this, EntryKind::Timeline);
}

std::string Project::part_media_folder(std::string_view folder, std::string_view part_id) {
  return paths::join(paths::join(folder, "media"), part_id);
}

}  // namespace corvalen
