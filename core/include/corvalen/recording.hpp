#pragma once

// The recording model: a script of lines to read aloud and the takes recorded for each line; its
// file `metadata.json`; the five edit operations; and the addition of a recorded take. Plain
// values: no file access, no locks.
//
// Every record keeps the members of its object that it does not use ("kept" keys, ordered by
// key) so that a rewrite loses nothing; they take part in equality.

#include <cstddef>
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

namespace corvalen {

struct Take {
  std::string id;
  std::string path;                 // relative to the recording folder
  double duration = 0.0;            // seconds
  std::string recorded_at;          // as the window sent it; empty when not given
  std::string text;                 // the line's words when the take was recorded
  bool kept = false;                // several kept takes of one line are its parts, in order
  std::vector<std::uint8_t> peaks;  // level bars, 0 to 100
  json::Object kept_keys;

  friend bool operator==(const Take&, const Take&) = default;
};

struct Line {
  std::string id;
  std::optional<std::string> title;
  std::string text;  // operations never leave it blank; a file may hold an empty one
  std::optional<std::string> direction;  // how to read it
  std::vector<Take> takes;               // oldest first
  json::Object kept_keys;

  friend bool operator==(const Line&, const Line&) = default;
};

// What the window sends with a new take, read from the keys of its request.
struct TakeDetails {
  double duration = 0.0;
  std::string recorded_at;
  std::string text;
  std::vector<std::uint8_t> peaks;  // 0 to 255 as sent; lowered to 100 when the take is added

  static json::Read<TakeDetails> deserialize(const json::Value& v);
  friend bool operator==(const TakeDetails&, const TakeDetails&) = default;
};

// What an operation created. JSON: {"kind": "line", "id": "line-3"}, or {"kind": "nothing"}.
struct RecordingApplied {
  enum class Kind { line, take, nothing };
  Kind kind = Kind::nothing;
  std::string id;  // empty for nothing

  static RecordingApplied line(std::string id) { return {Kind::line, std::move(id)}; }
  static RecordingApplied take(std::string id) { return {Kind::take, std::move(id)}; }
  static RecordingApplied nothing() { return {}; }

  [[nodiscard]] std::string_view kind_name() const;
  [[nodiscard]] json::Value serialize() const;

  friend bool operator==(const RecordingApplied&, const RecordingApplied&) = default;
};

// Why a recording file was refused.
class RecordingParseError {
 public:
  // Not JSON, or JSON that does not fit the model; holds the reader's message.
  struct Invalid {
    std::string reason;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct NotRecording {
    friend bool operator==(const NotRecording&, const NotRecording&) = default;
  };
  struct Newer {
    std::uint64_t version = 0;
    friend bool operator==(const Newer&, const Newer&) = default;
  };
  using Kind = std::variant<Invalid, NotRecording, Newer>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> RecordingParseError(K&& k)
      : kind_(std::forward<K>(k)) {}

  [[nodiscard]] const Kind& kind() const { return kind_; }
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }
  [[nodiscard]] std::string message() const;

  friend bool operator==(const RecordingParseError&, const RecordingParseError&) = default;

 private:
  Kind kind_;
};

// Why an operation or a take was refused.
class RecordingEditError {
 public:
  struct NoLine {
    std::string line_id;
    friend bool operator==(const NoLine&, const NoLine&) = default;
  };
  struct NoTake {
    std::string take_id;
    friend bool operator==(const NoTake&, const NoTake&) = default;
  };
  struct NeedsWords {
    friend bool operator==(const NeedsWords&, const NeedsWords&) = default;
  };
  struct HasTakes {
    std::string line_id;
    std::string count;  // "a take", "3 takes"
    friend bool operator==(const HasTakes&, const HasTakes&) = default;
  };
  struct TooShort {
    friend bool operator==(const TooShort&, const TooShort&) = default;
  };
  using Kind = std::variant<NoLine, NoTake, NeedsWords, HasTakes, TooShort>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> RecordingEditError(K&& k)
      : kind_(std::forward<K>(k)) {}

  // The count text of a line's takes: "a take" for one, "N takes" for more.
  static std::string count_text(std::size_t takes);

  [[nodiscard]] const Kind& kind() const { return kind_; }
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }
  [[nodiscard]] std::string message() const;

  friend bool operator==(const RecordingEditError&, const RecordingEditError&) = default;

 private:
  Kind kind_;
};

// One edit of a recording. In JSON an object whose "op" member holds the camelCase tag (or its
// number 0..4) beside the fields.
class RecordingOp {
 public:
  struct AddLine {
    std::optional<std::uint64_t> index;  // appended when absent or past the end
    std::string text;
    std::optional<std::string> title;
    std::optional<std::string> direction;
    friend bool operator==(const AddLine&, const AddLine&) = default;
  };
  struct UpdateLine {
    std::string line_id;
    std::optional<std::string> title;
    std::optional<std::string> text;
    std::optional<std::string> direction;
    friend bool operator==(const UpdateLine&, const UpdateLine&) = default;
  };
  struct MoveLine {
    std::string line_id;
    std::uint64_t index = 0;
    friend bool operator==(const MoveLine&, const MoveLine&) = default;
  };
  struct RemoveLine {
    std::string line_id;
    friend bool operator==(const RemoveLine&, const RemoveLine&) = default;
  };
  struct KeepTake {
    std::string take_id;
    bool kept = false;
    friend bool operator==(const KeepTake&, const KeepTake&) = default;
  };
  // In tag order: the index of an alternative is the operation's number.
  using Kind = std::variant<AddLine, UpdateLine, MoveLine, RemoveLine, KeepTake>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> RecordingOp(K&& k) : kind_(std::forward<K>(k)) {}

  [[nodiscard]] const Kind& kind() const& { return kind_; }
  [[nodiscard]] Kind&& kind() && { return std::move(kind_); }
  // "addLine", "updateLine", ... as in JSON.
  [[nodiscard]] std::string_view tag() const;
  static std::span<const std::string_view> tags();

  static json::Read<RecordingOp> deserialize(const json::Value& v);

  friend bool operator==(const RecordingOp&, const RecordingOp&) = default;

 private:
  Kind kind_;
};

struct Recording {
  std::string type = "recording";
  std::uint32_t version = 1;  // 0 and 1 are kept as read
  std::string id = "recording";
  std::vector<Line> lines;      // in reading order
  std::uint64_t next_line = 0;  // the lowest number a new line id may take; 0: none recorded
  json::Object kept_keys;

  // Reads a whole recording file.
  static std::expected<Recording, RecordingParseError> parse(std::string_view text);

  // The file text: pretty JSON in the record's key order, kept keys after, one final newline.
  [[nodiscard]] std::string to_json() const;
  // The members the file would hold, as a value (keys in byte order).
  [[nodiscard]] json::Value serialize() const;

  // The first line with exactly this id.
  static const Line* line(const std::vector<Line>& lines, std::string_view id);
  static Line* line(std::vector<Line>& lines, std::string_view id);

  // Applies one operation. A refusal leaves the recording as it was.
  std::expected<RecordingApplied, RecordingEditError> apply(RecordingOp op);

  // Appends a recorded take to a line and answers its id. A refusal leaves the recording as it
  // was.
  std::expected<std::string, RecordingEditError> add_take(std::string_view line_id,
                                                          std::string path,
                                                          const TakeDetails& details);

  friend bool operator==(const Recording&, const Recording&) = default;
};

}  // namespace corvalen
