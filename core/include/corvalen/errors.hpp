/*
 * Gathers the ways an operation on a project can fail into one value type. Each failure is a small
 * struct, and a ProjectError holds one of them in a variant. Errors of the layers below, for
 * paths, timelines, recordings and disk access, convert to it implicitly, so an operation can pass
 * them up as they come. Code that must react to a failure asks is() or reads kind(), while code
 * that only reports it calls message().
 */
#pragma once

// The failure type of the project model. Callers outside the model only ever show its message,
// so the message of each kind is part of the interface.

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "corvalen/io_error.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/recording.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {

class ProjectError {
 public:
  struct Path {
    PathError error;
    friend bool operator==(const Path&, const Path&) = default;
  };
  // The path is an owned string, as in the other kinds that carry one, so the error can outlive
  // the string view that named the file.
  struct NotFound {
    std::string path;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct AlreadyExists {
    std::string path;
    friend bool operator==(const AlreadyExists&, const AlreadyExists&) = default;
  };
  struct NotAFolder {
    std::string path;
    friend bool operator==(const NotAFolder&, const NotAFolder&) = default;
  };
  struct NotATimeline {
    std::string path;
    friend bool operator==(const NotATimeline&, const NotATimeline&) = default;
  };
  struct NotARecording {
    std::string path;
    friend bool operator==(const NotARecording&, const NotARecording&) = default;
  };
  struct ProjectFolderItself {
    friend bool operator==(const ProjectFolderItself&, const ProjectFolderItself&) = default;
  };
  struct ArchiveFolderItself {
    friend bool operator==(const ArchiveFolderItself&, const ArchiveFolderItself&) = default;
  };
  struct ReservedForArchive {
    std::string path;
    friend bool operator==(const ReservedForArchive&, const ReservedForArchive&) = default;
  };
  struct AlreadyArchived {
    std::string path;
    friend bool operator==(const AlreadyArchived&, const AlreadyArchived&) = default;
  };
  struct NotArchived {
    std::string path;
    friend bool operator==(const NotArchived&, const NotArchived&) = default;
  };
  struct IntoItself {
    friend bool operator==(const IntoItself&, const IntoItself&) = default;
  };
  struct InvalidJson {
    std::string path;
    std::string reason;  // the JSON reader's message, with its line and column
    friend bool operator==(const InvalidJson&, const InvalidJson&) = default;
  };
  struct PinnedAndDone {
    friend bool operator==(const PinnedAndDone&, const PinnedAndDone&) = default;
  };
  struct NoAgentChanges {
    std::string path;
    friend bool operator==(const NoAgentChanges&, const NoAgentChanges&) = default;
  };
  struct NothingToUndo {
    friend bool operator==(const NothingToUndo&, const NothingToUndo&) = default;
  };
  struct NothingToRedo {
    friend bool operator==(const NothingToRedo&, const NothingToRedo&) = default;
  };
  struct NotText {
    std::string path;
    friend bool operator==(const NotText&, const NotText&) = default;
  };
  struct TimelineOwnFile {
    std::string path;
    friend bool operator==(const TimelineOwnFile&, const TimelineOwnFile&) = default;
  };
  struct RecordingOwnFile {
    std::string path;
    friend bool operator==(const RecordingOwnFile&, const RecordingOwnFile&) = default;
  };
  // The take's audio is already in the project when this is reported, so the error says where to
  // find it.
  struct TakeOnNoLine {
    std::string line_id;
    std::string file;  // the project path the take's audio was kept at
    friend bool operator==(const TakeOnNoLine&, const TakeOnNoLine&) = default;
  };
  struct TooLarge {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  // Adds no project path to the inner error, unlike InvalidJson; a caller that wants to name the
  // file has to supply it.
  struct TimelineParse {
    ParseError error;
    friend bool operator==(const TimelineParse&, const TimelineParse&) = default;
  };
  struct TimelineEdit {
    EditError error;
    friend bool operator==(const TimelineEdit&, const TimelineEdit&) = default;
  };
  struct RecordingParse {
    RecordingParseError error;
    friend bool operator==(const RecordingParse&, const RecordingParse&) = default;
  };
  struct RecordingEdit {
    RecordingEditError error;
    friend bool operator==(const RecordingEdit&, const RecordingEdit&) = default;
  };
  // An I/O failure, reduced to its message.
  struct Io {
    // Two I/O failures with the same message compare equal here. A caller that must tell them
    // apart has to look at the IoError before it is converted.
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };

  using Kind = std::variant<Path, NotFound, AlreadyExists, NotAFolder, NotATimeline, NotARecording,
                            ProjectFolderItself, ArchiveFolderItself, ReservedForArchive,
                            AlreadyArchived, NotArchived, IntoItself, InvalidJson, PinnedAndDone,
                            NoAgentChanges, NothingToUndo, NothingToRedo, NotText, TimelineOwnFile,
                            RecordingOwnFile, TakeOnNoLine, TooLarge, TimelineParse, TimelineEdit,
                            RecordingParse, RecordingEdit, Io>;

  // Takes a kind struct or a whole Kind. Without the constraint, copying a non-const ProjectError
  // would pick this template over the copy constructor and try to build a Kind from a
  // ProjectError. A bare string is refused, since several kinds hold just a path: write
  // ProjectError::NotFound{path}.
  template <typename K>
  requires std::is_constructible_v<Kind, K&&> ProjectError(K&& k) : kind_(std::forward<K>(k)) {}

  // The inner errors become their own kinds, unchanged.
  // (Defined out of line: inlined, g++ 12 sees the nested variants as maybe uninitialized.)
  ProjectError(PathError e);
  ProjectError(ParseError e);
  ProjectError(EditError e);
  ProjectError(RecordingParseError e);
  ProjectError(RecordingEditError e);
  // Keeps only the I/O error's message; its kind is dropped.
  ProjectError(const IoError& e);
  // A constructor has no address, but this function does, so it can be handed to std::expected's
  // transform_error.
  static ProjectError from(const IoError& e);

  [[nodiscard]] const Kind& kind() const { return kind_; }
  // K must be one of the structs listed in Kind: is<ProjectError::Path>() compiles,
  // is<PathError>() does not.
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }

  // The text shown to the user and to agents.
  [[nodiscard]] std::string message() const;

  // The kind counts as well as the fields: NotFound{"a"} differs from AlreadyExists{"a"}.
  friend bool operator==(const ProjectError&, const ProjectError&) = default;

 private:
  // There is no default constructor, so an error cannot be made without choosing a kind.
  Kind kind_;
};

// Since kinds convert implicitly, a function returning this can write return
// std::unexpected(ProjectError::NothingToUndo{}).
template <typename T>
using ProjectResult = std::expected<T, ProjectError>;

}  // namespace corvalen
