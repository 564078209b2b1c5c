#pragma once

// The timeline model: scenes in order, each with named parts, each part with media options of
// which one is selected; its file `metadata.json` (version 4, with versions 2 and 3 read and
// upgraded); and the twelve edit operations. Plain values: no file access, no locks.
//
// Scenes, parts and options sit in shared lists (shared_list.hpp): a copy of a timeline shares
// them all, and an edit copies only the scene, part and option on the way to what it changes, so
// undo snapshots and callers' copies cost little and compare fast.
//
// Every record keeps the members of its object that it does not use ("kept" keys, ordered by
// key) so that a rewrite loses nothing; they take part in equality. Members carry explicit
// initialisers so that designated initialisers may leave any of them out.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/shared_list.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

struct MediaOption {
  std::string id{};
  std::string path{};  // project-relative, not checked here
  std::optional<std::string> label{};
  std::optional<std::string> prompt{};
  std::optional<std::string> model{};
  json::Object kept{};

  friend bool operator==(const MediaOption&, const MediaOption&) = default;
};

struct Part {
  std::string id{};
  std::string name{};
  SharedList<MediaOption> options{};
  std::optional<std::string> selected_option_id{};
  std::optional<double> trim_start{};  // seconds into the selected media
  bool continues = false;              // the previous scene's part of this name keeps playing
  json::Object kept{};

  // The members the file would hold for this part, keys in byte order.
  [[nodiscard]] json::Value serialize() const;

  friend bool operator==(const Part&, const Part&) = default;
};

struct Scene {
  std::string id{};
  std::optional<std::string> title{};
  std::optional<std::string> script{};
  std::optional<std::string> notes{};
  double duration = 0.0;  // seconds
  SharedList<Part> parts{};
  json::Object kept{};

  friend bool operator==(const Scene&, const Scene&) = default;
};

// Why a timeline file was refused.
class ParseError {
 public:
  // Not JSON, or JSON that does not fit the model; holds the reader's message.
  struct Unreadable {
    std::string reason{};
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  struct NotTimeline {
    friend bool operator==(const NotTimeline&, const NotTimeline&) = default;
  };
  // Version missing, not an unsigned integer, 0 or 1.
  struct TooOld {
    friend bool operator==(const TooOld&, const TooOld&) = default;
  };
  struct TooNew {
    std::uint64_t version = 0;
    friend bool operator==(const TooNew&, const TooNew&) = default;
  };
  using Kind = std::variant<Unreadable, NotTimeline, TooOld, TooNew>;

  ParseError(Unreadable k) : kind_(std::move(k)) {}
  ParseError(NotTimeline k) : kind_(k) {}
  ParseError(TooOld k) : kind_(k) {}
  ParseError(TooNew k) : kind_(k) {}

  [[nodiscard]] const Kind& kind() const { return kind_; }
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }
  [[nodiscard]] std::string message() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;

 private:
  Kind kind_;
};

// A part to create inside addScene.
struct NewPart {
  std::string name{};
  bool continues = false;

  static json::Read<NewPart> deserialize(const json::Value& v);
  friend bool operator==(const NewPart&, const NewPart&) = default;
};

// A media option to add; the path is stored unchanged.
struct NewOption {
  std::string path{};
  std::optional<std::string> label{};
  std::optional<std::string> prompt{};
  std::optional<std::string> model{};

  static json::Read<NewOption> deserialize(const json::Value& v);
  friend bool operator==(const NewOption&, const NewOption&) = default;
};

// One edit of a timeline. In JSON an object whose "op" member holds the camelCase tag (or its
// number 0..11) beside the fields.
class TimelineOp {
 public:
  struct AddScene {
    std::optional<std::uint64_t> index{};
    std::optional<std::string> title{};
    std::optional<std::string> script{};
    std::optional<std::string> notes{};
    std::optional<double> duration{};  // 4 seconds when absent
    std::vector<NewPart> parts{};
    friend bool operator==(const AddScene&, const AddScene&) = default;
  };
  struct UpdateScene {
    std::string scene_id{};
    std::optional<std::string> title{};
    std::optional<std::string> script{};
    std::optional<std::string> notes{};
    std::optional<double> duration{};
    friend bool operator==(const UpdateScene&, const UpdateScene&) = default;
  };
  struct MoveScene {
    std::string scene_id{};
    std::uint64_t index = 0;
    friend bool operator==(const MoveScene&, const MoveScene&) = default;
  };
  struct RemoveScene {
    std::string scene_id{};
    friend bool operator==(const RemoveScene&, const RemoveScene&) = default;
  };
  struct AddPart {
    std::string scene_id{};
    std::string name{};
    std::optional<std::uint64_t> index{};
    bool continues = false;
    friend bool operator==(const AddPart&, const AddPart&) = default;
  };
  struct UpdatePart {
    std::string part_id{};
    std::optional<std::string> name{};
    std::optional<double> trim_start{};  // 0 or less removes it
    std::optional<bool> continues{};
    friend bool operator==(const UpdatePart&, const UpdatePart&) = default;
  };
  struct MovePart {
    std::string part_id{};
    std::uint64_t index = 0;
    friend bool operator==(const MovePart&, const MovePart&) = default;
  };
  struct RemovePart {
    std::string part_id{};
    friend bool operator==(const RemovePart&, const RemovePart&) = default;
  };
  struct AddOption {
    std::string part_id{};
    NewOption option{};
    bool select = false;
    friend bool operator==(const AddOption&, const AddOption&) = default;
  };
  struct SelectOption {
    std::string part_id{};
    std::string option_id{};
    friend bool operator==(const SelectOption&, const SelectOption&) = default;
  };
  struct StepOption {
    std::string part_id{};
    std::int32_t delta = 0;
    friend bool operator==(const StepOption&, const StepOption&) = default;
  };
  struct RemoveOption {
    std::string part_id{};
    std::string option_id{};
    friend bool operator==(const RemoveOption&, const RemoveOption&) = default;
  };
  // In tag order: the index of an alternative is the operation's number.
  using Kind =
      std::variant<AddScene, UpdateScene, MoveScene, RemoveScene, AddPart, UpdatePart, MovePart,
                   RemovePart, AddOption, SelectOption, StepOption, RemoveOption>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> TimelineOp(K&& k) : kind_(std::forward<K>(k)) {}

  [[nodiscard]] const Kind& kind() const& { return kind_; }
  [[nodiscard]] Kind&& kind() && { return std::move(kind_); }
  // "addScene", "updateScene", ... as in JSON.
  [[nodiscard]] std::string_view tag() const;
  static std::span<const std::string_view> tags();

  static json::Read<TimelineOp> deserialize(const json::Value& v);

  friend bool operator==(const TimelineOp&, const TimelineOp&) = default;

 private:
  Kind kind_;
};

// What an operation created or chose. JSON: {"kind": "scene", "id": "scene-3"}, or
// {"kind": "nothing"}.
struct Applied {
  enum class Kind { scene, part, option, nothing };
  Kind kind = Kind::nothing;
  std::string id{};  // empty for nothing

  static Applied scene(std::string id) { return {Kind::scene, std::move(id)}; }
  static Applied part(std::string id) { return {Kind::part, std::move(id)}; }
  static Applied option(std::string id) { return {Kind::option, std::move(id)}; }
  static Applied nothing() { return {}; }

  [[nodiscard]] std::string_view kind_name() const;
  [[nodiscard]] json::Value serialize() const;

  friend bool operator==(const Applied&, const Applied&) = default;
};

// The refusal of an edit operation.
class EditError {
 public:
  struct NoScene {
    std::string scene_id{};
    friend bool operator==(const NoScene&, const NoScene&) = default;
  };
  struct NoPart {
    std::string part_id{};
    friend bool operator==(const NoPart&, const NoPart&) = default;
  };
  struct NoOption {
    std::string part_id{};
    std::string option_id{};
    friend bool operator==(const NoOption&, const NoOption&) = default;
  };
  struct TooShort {
    friend bool operator==(const TooShort&, const TooShort&) = default;
  };
  struct NotFinite {
    std::string field{};  // "duration" or "trimStart"
    friend bool operator==(const NotFinite&, const NotFinite&) = default;
  };
  struct NoOptions {
    std::string part_id{};
    friend bool operator==(const NoOptions&, const NoOptions&) = default;
  };
  struct PartNeedsName {
    friend bool operator==(const PartNeedsName&, const PartNeedsName&) = default;
  };
  using Kind =
      std::variant<NoScene, NoPart, NoOption, TooShort, NotFinite, NoOptions, PartNeedsName>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> EditError(K&& k) : kind_(std::forward<K>(k)) {}

  [[nodiscard]] const Kind& kind() const { return kind_; }
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }
  [[nodiscard]] std::string message() const;

  friend bool operator==(const EditError&, const EditError&) = default;

 private:
  Kind kind_;
};

// The shortest scene an edit accepts, in seconds.
inline constexpr double min_scene_duration = 0.25;

// One thing that plays.
struct Clip {
  std::string path{};       // the selected option's path as the timeline holds it
  double start = 0.0;       // seconds: the start of the scene where the clip begins
  double duration = 0.0;    // seconds, including every later scene that continues it
  double trim_start = 0.0;  // seconds into the media
  bool visual = false;      // the scene's picture or video; false for a sound

  friend bool operator==(const Clip&, const Clip&) = default;
};

struct Timeline {
  std::string type = "timeline";
  std::uint32_t version = 4;
  std::string id{};
  SharedList<Scene> scenes{};
  json::Object kept{};

  // Reads a whole timeline file of version 2, 3 or 4 and normalises it.
  static std::expected<Timeline, ParseError> parse(std::string_view text);

  // Type "timeline", version 4, and every part's selection naming one of its options (or absent
  // when it has none).
  void normalize();

  // The file text: pretty JSON in the record's key order, kept keys after, one final newline.
  [[nodiscard]] std::string to_json() const;
  // The members the file would hold, as a value (keys in byte order).
  [[nodiscard]] json::Value serialize() const;

  // Ids of all parts of all scenes, in order.
  [[nodiscard]] std::vector<std::string> part_ids() const;

  // Applies one operation. A refusal leaves the timeline as it was. The caller normalises.
  std::expected<Applied, EditError> apply_inner(TimelineOp op);

  // The play order, pure functions of a scene list: scenes follow each other, each shows the
  // first chosen picture or video among its parts, every chosen sound plays from the scene's
  // start, and a continuing part carries on the previous scene's sound of the same name (the
  // rules' pieces are in play.hpp).
  //
  // The start in seconds of the first scene with this id (compared exactly), if any.
  static std::optional<double> start_of(const SharedList<Scene>& scenes, std::string_view scene_id);
  // Every picture, video and sound of the timeline, scene by scene: in each scene the picture
  // first, then the new sounds in part order.
  static std::vector<Clip> play(const SharedList<Scene>& scenes);

  friend bool operator==(const Timeline&, const Timeline&) = default;
};

// A new id "prefix-N": N is one past the largest number among the ids in use of the form
// "prefix-<digits>" (an optional "+" first), or 1 when none counts.
std::string next_id(std::string_view prefix, std::span<const std::string> in_use);

// Rewrites a version-3 file's value for the version-4 reader: parts get a "name" from their
// "label" or "kind", which are removed.
json::Value named_parts(json::Value root);

// Builds a timeline from a version-2 file's value (timed sections on tracks).
std::expected<Timeline, ParseError> from_lanes(const json::Value& root);

// The first character replaced by its full upper-case mapping.
inline std::string title_case(std::string_view s) {
  return text::upper_first(s);
}

}  // namespace corvalen
