// Recordings in a project folder: finding the folder behind a path, reading and writing the
// recording file through the store, edits under the recordings lock, new recording folders, the
// list of recordings, and the takes that the user records, stored as WAV files beside the script.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvalen/base64.hpp"
#include "corvalen/project.hpp"
#include "project/internal.hpp"
#include "storage.hpp"

namespace corvalen {

namespace {

constexpr std::string_view recording_type = "recording";

// The recording of a folder already known to be a recording folder.
ProjectResult<Recording> read_recording(const Store& store, std::string_view folder) {
  auto bytes = storage::read_own_file(store, folder);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  auto recording = Recording::parse(storage::as_text(std::move(*bytes)));
  if (!recording) {
    return std::unexpected(ProjectError(std::move(recording.error())));
  }
  return recording;
}

// "takes/<line id>" inside the recording folder.
std::string takes_folder(std::string_view recording, std::string_view line_id) {
  return paths::join(paths::join(recording, "takes"), line_id);
}

// A path below the recording folder as the recording file names it.
std::string relative_to(std::string_view folder, std::string_view path) {
  if (!path.starts_with(folder)) {
    return std::string(path);
  }
  path.remove_prefix(folder.size());
  while (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  return std::string(path);
}

}  // namespace

ProjectResult<std::string> Project::recording_path(std::string_view path) const {
  auto folder = storage::folder_behind(*store_, path);
  if (!folder) {
    return folder;
  }
  auto bytes = storage::read_own_file(*store_, *folder);
  if (!bytes && bytes.error().is<ProjectError::TooLarge>()) {
    return std::unexpected(std::move(bytes.error()));
  }
  const auto type =
      bytes ? project_detail::type_named(BoundedRead(std::move(*bytes))) : std::nullopt;
  if (type != recording_type) {
    return std::unexpected(ProjectError(ProjectError::NotARecording{std::move(*folder)}));
  }
  return folder;
}

ProjectResult<Recording> Project::load_recording(std::string_view path) const {
  auto folder = recording_path(path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  return read_recording(*store_, *folder);
}

ProjectResult<void> Project::save_recording(Store& store, std::string_view folder,
                                            const Recording& recording) {
  if (auto written = store.write(storage::own_file(folder), recording.to_json()); !written) {
    return std::unexpected(ProjectError::from(written.error()));
  }
  return {};
}

ProjectResult<Recording> Project::edit_recording_with(
    std::string_view path, const std::function<ProjectResult<void>(Recording&)>& change) {
  const auto lock = lock_recordings();
  auto folder = recording_path(path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  auto recording = read_recording(*store_, *folder);
  if (!recording) {
    return recording;
  }
  if (auto changed = change(*recording); !changed) {
    return std::unexpected(std::move(changed.error()));
  }
  // Written even when the change was none, as every edit is.
  if (auto saved = save_recording(*store_, *folder, *recording); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return recording;
}

ProjectResult<Project::EditedRecording> Project::edit_recording(std::string_view path,
                                                                RecordingOp op) {
  auto edited =
      edit_recording_with(path, [&](Recording& recording) -> ProjectResult<RecordingApplied> {
        auto applied = recording.apply(std::move(op));
        if (!applied) {
          return std::unexpected(ProjectError(std::move(applied.error())));
        }
        return std::move(*applied);
      });
  if (!edited) {
    return std::unexpected(std::move(edited.error()));
  }
  return EditedRecording{std::move(edited->recording), std::move(edited->value)};
}

ProjectResult<std::string> Project::create_recording(std::string_view parent,
                                                     std::string_view name) {
  auto folder = create_folder(parent, name);
  if (!folder) {
    return folder;
  }
  Recording recording;
  recording.id = storage::own_id("recording", *folder);
  // A failed write leaves the new folder behind, empty.
  if (auto saved = save_recording(*store_, *folder, recording); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return folder;
}

ProjectResult<std::vector<Entry>> Project::recordings() const {
  auto found = timelines_and_recordings();
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  return std::move(found->recordings);
}

std::string Project::free_take_name(std::string_view folder, std::uint64_t first) const {
  for (std::uint64_t n = first;; ++n) {
    std::string name = fmt::format("take-{:02}.wav", n);
    if (!store_->kind(paths::join(folder, name))) {
      return name;
    }
  }
}

ProjectResult<Project::EditedRecording> Project::add_take(std::string_view path,
                                                          std::string_view line_id,
                                                          std::string_view audio,
                                                          const TakeDetails& details) {
  auto wav = base64::decode(audio);
  if (!wav) {
    return std::unexpected(ProjectError(ProjectError::Io{
        fmt::format("the take's audio is not base64: {}", wav.error().message())}));
  }
  if (wav->empty() || !std::isfinite(details.duration) || details.duration <= 0.0) {
    return std::unexpected(ProjectError(RecordingEditError(RecordingEditError::TooShort{})));
  }
  // The line id names a folder, so it must be usable as one.
  if (auto valid = paths::validate_name(line_id); !valid) {
    return std::unexpected(ProjectError(std::move(valid.error())));
  }

  const auto lock = lock_recordings();
  auto folder = recording_path(path);
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  auto recording = read_recording(*store_, *folder);
  if (!recording) {
    return std::unexpected(std::move(recording.error()));
  }
  const std::string takes = takes_folder(*folder, line_id);
  const Line* line = Recording::line(recording->lines, line_id);
  const std::string name =
      line != nullptr ? free_take_name(takes, line->takes.size() + 1) : std::string("take.wav");
  // Claims a free name and writes the audio in one step, so nothing already there is replaced.
  auto file = create_file(takes, name, *wav);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  if (line == nullptr) {
    // The line went while the take was being recorded; the audio stays where it was written.
    return std::unexpected(ProjectError(ProjectError::TakeOnNoLine{std::string(line_id), *file}));
  }
  const auto forget_audio = [&] { (void)store_->remove(*file); };
  auto take = recording->add_take(line_id, relative_to(*folder, *file), details);
  if (!take) {
    forget_audio();
    return std::unexpected(ProjectError(std::move(take.error())));
  }
  if (auto saved = save_recording(*store_, *folder, *recording); !saved) {
    forget_audio();
    return std::unexpected(std::move(saved.error()));
  }
  return EditedRecording{std::move(*recording), RecordingApplied::take(std::move(*take))};
}

}  // namespace corvalen
