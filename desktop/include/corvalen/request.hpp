#pragma once

// Everything the window does to the open project travels as one tagged request: browsing and
// changing files, reviewing agent changes, seeing pages, editing timelines and recordings and
// storing a recorded take. A request is read from the JSON value of the window's call (an object
// tagged by "request", or an array whose first element is the tag) and then handled against the
// open project, which answers a JSON value or a `ProjectError`.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "corvalen/errors.hpp"
#include "corvalen/json.hpp"
#include "corvalen/recording.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {

class Project;

class ProjectRequest {
 public:
  // Paths, names, ids and the audio text are held as the window sent them; the handlers judge
  // them.
  struct List {
    std::string path;
    friend bool operator==(const List&, const List&) = default;
  };
  struct CreateFolder {
    std::string parent;
    std::string name;
    friend bool operator==(const CreateFolder&, const CreateFolder&) = default;
  };
  struct Rename {
    std::string path;
    std::string name;
    friend bool operator==(const Rename&, const Rename&) = default;
  };
  struct Move {
    std::string path;
    std::string folder;
    friend bool operator==(const Move&, const Move&) = default;
  };
  struct Duplicate {
    std::string path;
    friend bool operator==(const Duplicate&, const Duplicate&) = default;
  };
  struct Archive {
    std::string path;
    friend bool operator==(const Archive&, const Archive&) = default;
  };
  struct Restore {
    std::string path;
    friend bool operator==(const Restore&, const Restore&) = default;
  };
  struct DeletePermanently {
    std::string path;
    friend bool operator==(const DeletePermanently&, const DeletePermanently&) = default;
  };
  struct EmptyArchive {
    friend bool operator==(const EmptyArchive&, const EmptyArchive&) = default;
  };
  struct Count {
    std::string path;
    friend bool operator==(const Count&, const Count&) = default;
  };
  struct ReadText {
    std::string path;
    friend bool operator==(const ReadText&, const ReadText&) = default;
  };
  struct ReadReview {
    std::string path;
    friend bool operator==(const ReadReview&, const ReadReview&) = default;
  };
  struct KeepChanges {
    std::string path;
    friend bool operator==(const KeepChanges&, const KeepChanges&) = default;
  };
  struct RevertChanges {
    std::string path;
    friend bool operator==(const RevertChanges&, const RevertChanges&) = default;
  };
  struct LoadTimeline {
    std::string path;
    friend bool operator==(const LoadTimeline&, const LoadTimeline&) = default;
  };
  struct EditTimeline {
    std::string path;
    TimelineOp op;
    friend bool operator==(const EditTimeline&, const EditTimeline&) = default;
  };
  struct UndoTimeline {
    std::string path;
    friend bool operator==(const UndoTimeline&, const UndoTimeline&) = default;
  };
  struct RedoTimeline {
    std::string path;
    friend bool operator==(const RedoTimeline&, const RedoTimeline&) = default;
  };
  struct TimelineHistory {
    std::string path;
    friend bool operator==(const TimelineHistory&, const TimelineHistory&) = default;
  };
  struct LoadRecording {
    std::string path;
    friend bool operator==(const LoadRecording&, const LoadRecording&) = default;
  };
  struct EditRecording {
    std::string path;
    RecordingOp op;
    friend bool operator==(const EditRecording&, const EditRecording&) = default;
  };
  struct AddTake {
    std::string path;
    std::string line_id;
    std::string audio;  // Base64 of the take's WAV file
    TakeDetails details;
    friend bool operator==(const AddTake&, const AddTake&) = default;
  };
  struct Pages {
    friend bool operator==(const Pages&, const Pages&) = default;
  };
  struct SeePage {
    std::string path;
    friend bool operator==(const SeePage&, const SeePage&) = default;
  };
  struct Search {
    std::string query;
    bool include_hidden = false;
    bool include_archive = false;
    friend bool operator==(const Search&, const Search&) = default;
  };

  // In tag order: the index of an alternative is its place in the tag list.
  using Kind =
      std::variant<List, CreateFolder, Rename, Move, Duplicate, Archive, Restore, DeletePermanently,
                   EmptyArchive, Count, ReadText, ReadReview, KeepChanges, RevertChanges,
                   LoadTimeline, EditTimeline, UndoTimeline, RedoTimeline, TimelineHistory,
                   LoadRecording, EditRecording, AddTake, Pages, SeePage, Search>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> ProjectRequest(K&& k) : kind_(std::forward<K>(k)) {}

  [[nodiscard]] const Kind& kind() const& { return kind_; }
  [[nodiscard]] Kind&& kind() && { return std::move(kind_); }
  // "list", "createFolder", ... as on the wire.
  [[nodiscard]] std::string_view tag() const;
  static std::span<const std::string_view> tags();

  // Reads a request; a refusal is the reader's message. Touches no file and takes no lock.
  static json::Read<ProjectRequest> deserialize(const json::Value& v);
  // The same from a value given up to the reader, whose texts are moved rather than copied.
  static json::Read<ProjectRequest> deserialize(json::Value&& v);

  // Carries the request out on the project and answers what the window is sent.
  static ProjectResult<json::Value> handle(ProjectRequest request, Project& project);

  friend bool operator==(const ProjectRequest&, const ProjectRequest&) = default;

 private:
  Kind kind_;
};

}  // namespace corvalen
