// Timelines in a project folder: finding the folder behind a path, reading and writing the
// timeline file through the store, edits with per-timeline undo and redo under the edits lock,
// new timeline folders, the list of timelines and the folders that receive a part's media.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvalen/project.hpp"
#include "corvalen/shown.hpp"
#include "project/internal.hpp"
#include "project/locks.hpp"
#include "storage.hpp"
#include "timeline/internal.hpp"

namespace corvalen {

namespace {

constexpr std::string_view timeline_type = "timeline";

ProjectResult<void> write_timeline(Store& store, std::string_view folder, std::string_view text) {
  if (auto written = store.write(storage::own_file(folder), text); !written) {
    return std::unexpected(ProjectError::from(written.error()));
  }
  return {};
}

// A timeline file as an edit, undo or redo finds it: the folder, the file's bytes and the
// timeline they hold; and when something else changed the file since the program last wrote it,
// what it wrote then, whose scenes the timeline shares where the change left them alone.
struct Current {
  std::string folder;
  project_detail::TimelineFile file;
  std::optional<project_detail::TimelineFile> written_before{};

  // The file whose text the next write copies unchanged scenes from.
  [[nodiscard]] const project_detail::TimelineFile& text_source() const {
    return written_before ? *written_before : file;
  }
};

// The timeline folder behind `path` and its file's bytes, read once (a file that cannot be read
// names no type).
struct Found {
  std::string folder;
  ProjectResult<std::string> bytes;
};

ProjectResult<Found> find_file(const Store& store, std::string_view path) {
  auto folder = storage::folder_behind(store, path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  auto bytes = storage::read_own_file(store, *folder);
  return Found{std::move(*folder), std::move(bytes)};
}

// The timeline in a found file: the answers of `timeline_folder` and then `load_timeline`, from
// one reading. Bytes that read as JSON are valid UTF-8, so the value that names the type is the
// one that `Timeline::parse` reads.
ProjectResult<Timeline> timeline_in(const Found& found) {
  if (!found.bytes && found.bytes.error().is<ProjectError::TooLarge>()) {
    return std::unexpected(found.bytes.error());
  }
  auto metadata = found.bytes ? project_detail::metadata_value(*found.bytes) : std::nullopt;
  const std::string* type = metadata ? project_detail::type_named(*metadata) : nullptr;
  if (type == nullptr || *type != timeline_type) {
    return std::unexpected(ProjectError(ProjectError::NotATimeline{found.folder}));
  }
  auto timeline = timeline_detail::from_value(std::move(*metadata));
  if (!timeline) {
    return std::unexpected(ProjectError(std::move(timeline.error())));
  }
  return std::move(*timeline);
}

// The file behind `path` for an edit, undo or redo, with the timeline remembered for the same
// bytes when there is one, so that only a file changed since it was last read or written is
// parsed. The caller holds the edits lock; the remembered file is taken out.
ProjectResult<Current> read_current(const Store& store, project_detail::TimelineFiles& files,
                                    std::string_view path) {
  auto found = find_file(store, path);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  auto known = files.take(found->folder);
  if (known && found->bytes && known->file.text == *found->bytes) {
    return Current{std::move(found->folder), std::move(*known)};
  }
  // A change made elsewhere to some scenes needs only those scenes read again.
  std::optional<Timeline> reread =
      known && found->bytes
          ? timeline_detail::reread_scenes(known->timeline, known->file, *found->bytes)
          : std::nullopt;
  auto timeline = reread ? ProjectResult<Timeline>(std::move(*reread)) : timeline_in(*found);
  if (!timeline) {
    return std::unexpected(std::move(timeline.error()));
  }
  if (known) {
    timeline_detail::share_unchanged(*timeline, known->timeline);
  }
  return Current{std::move(found->folder),
                 {{.text = std::move(*found->bytes)}, std::move(*timeline)},
                 std::move(known)};
}

// Remembers a file as it was read, after a step that changed nothing of it or failed.
void keep(project_detail::TimelineFiles& files, Current current) {
  files.remember(current.folder, std::move(current.file));
}

// Remembers the text just written for the timeline, when that text reads back as it.
void keep_written(project_detail::TimelineFiles& files, std::string_view folder,
                  timeline_detail::FileText written, const Timeline& timeline) {
  if (written.reads_back) {
    files.remember(folder, {std::move(written), timeline});
  }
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
  auto found = find_file(*store_, path);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  return timeline_in(*found);
}

ProjectResult<std::shared_ptr<const ShownTimeline>> Project::load_shown_timeline(
    std::string_view path, ShownTimelines& kept) const {
  auto found = find_file(*store_, path);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  // What a timeline file holds follows from its bytes alone, so the same bytes need no parse.
  if (found->bytes) {
    if (auto known = kept.find(*found->bytes)) {
      return known;
    }
  }
  auto timeline = timeline_in(*found);
  if (!timeline) {
    return std::unexpected(std::move(timeline.error()));
  }
  std::string text = timeline->to_json();
  auto made = std::make_shared<const ShownTimeline>(
      ShownTimeline{.timeline = std::move(*timeline), .text = std::move(text)});
  kept.keep(std::move(*found->bytes), made);
  return made;
}

ProjectResult<void> Project::save_timeline(Store& store, std::string_view folder,
                                           const Timeline& timeline) {
  return write_timeline(store, folder, timeline.to_json());
}

ProjectResult<Project::EditedTimeline> Project::edit_timeline(std::string_view path,
                                                              TimelineOp op) {
  const EditsGuard edits = lock_edits();
  project_detail::TimelineFiles& files = locks_->timeline_files;
  auto old = read_current(*store_, files, path);
  if (!old) {
    return std::unexpected(std::move(old.error()));
  }
  const Timeline& before = old->file.timeline;
  Timeline edited = before;
  auto applied = edited.apply_inner(std::move(op));
  if (!applied) {
    keep(files, std::move(*old));
    return std::unexpected(ProjectError(std::move(applied.error())));
  }
  edited.normalize();
  // Written even when nothing changed, so an older file version is brought up to date.
  const project_detail::TimelineFile& source = old->text_source();
  auto written = timeline_detail::write_file(edited, &source.timeline, &source.file);
  if (auto saved = write_timeline(*store_, old->folder, written.text); !saved) {
    keep(files, std::move(*old));
    return std::unexpected(std::move(saved.error()));
  }
  if (edited != before) {
    History& history = edits.histories()[old->folder];
    if (history.undo.size() >= max_undo) {
      history.undo.erase(
          history.undo.begin(),
          history.undo.begin() + static_cast<std::ptrdiff_t>(history.undo.size() - max_undo + 1));
    }
    history.undo.push_back(std::move(old->file.timeline));
    history.redo.clear();
  }
  keep_written(files, old->folder, std::move(written), edited);
  return EditedTimeline{std::move(edited), std::move(*applied)};
}

ProjectResult<Timeline> Project::step_timeline(std::string_view path, bool undo) {
  const EditsGuard edits = lock_edits();
  project_detail::TimelineFiles& files = locks_->timeline_files;
  auto current = read_current(*store_, files, path);
  if (!current) {
    return std::unexpected(std::move(current.error()));
  }
  History& history = edits.histories()[current->folder];
  std::vector<Timeline>& source = undo ? history.undo : history.redo;
  std::vector<Timeline>& target = undo ? history.redo : history.undo;
  if (source.empty()) {
    keep(files, std::move(*current));
    if (undo) {
      return std::unexpected(ProjectError(ProjectError::NothingToUndo{}));
    }
    return std::unexpected(ProjectError(ProjectError::NothingToRedo{}));
  }
  // Taken off before saving: a snapshot whose save failed is not offered again.
  Timeline snapshot = std::move(source.back());
  source.pop_back();
  const project_detail::TimelineFile& text_source = current->text_source();
  auto written = timeline_detail::write_file(snapshot, &text_source.timeline, &text_source.file);
  if (auto saved = write_timeline(*store_, current->folder, written.text); !saved) {
    keep(files, std::move(*current));
    return std::unexpected(std::move(saved.error()));
  }
  target.push_back(std::move(current->file.timeline));
  keep_written(files, current->folder, std::move(written), snapshot);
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
  auto found = timelines_and_recordings();
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  return std::move(found->timelines);
}

std::string Project::part_media_folder(std::string_view folder, std::string_view part_id) {
  return paths::join(paths::join(folder, "media"), part_id);
}

}  // namespace corvalen
