// The recording file, its reader and writer, the five edit operations with their JSON reader, and
// the addition of a take. Every operation makes all of its tests before its first change.

#include "corvalen/recording.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "corvalen/text.hpp"
#include "corvalen/timeline.hpp"
#include "id_lists.hpp"
#include "overloaded.hpp"

namespace corvalen {

namespace {

using json::into;
using json::Read;
using json::read_list;
using json::Value;

// The order is a contract: tag() indexes this list with the position of the variant's alternative,
// and read_fields switches on the same position. The assertion below checks only the count, so a
// swapped pair would compile and give operations the wrong names.
constexpr std::array<std::string_view, 5> op_tags = {"addLine", "updateLine", "moveLine",
                                                     "removeLine", "keepTake"};
static_assert(op_tags.size() == std::variant_size_v<RecordingOp::Kind>);

// add_take lowers higher peaks to this value; read_peaks does not apply it.
constexpr std::uint8_t max_peak = 100;

// ---- Reading ---------------------------------------------------------------------------------

Read<std::vector<std::uint8_t>> read_peaks(const Value& v) {
  return read_list<std::uint8_t>(v, json::read_u8);
}

// Any value: a non-negative whole number is the counter, anything else means none recorded.
Read<std::uint64_t> read_next_line(const Value& v) {
  const std::uint64_t* n = v.if_u64();
  return n != nullptr ? *n : 0;
}

// Id, path and duration must be present, and a field missing from the rest keeps its initial
// value. Unknown keys are collected in kept_keys, so that a file read and written again does not
// lose them.
Read<Take> read_take(const Value& v) {
  Take take;
  const std::array fields = {
      into("id", true, take.id, json::read_string),
      into("path", true, take.path, json::read_string),
      into("duration", true, take.duration, json::read_f64),
      into("recordedAt", false, take.recorded_at, json::read_string),
      into("text", false, take.text, json::read_string),
      into("kept", false, take.kept, json::read_bool),
      into("peaks", false, take.peaks, read_peaks),
  };
  return json::read_as<Take>(v, "struct Take", fields, take, &take.kept_keys,
                             json::Duplicates::refuse);
}

// Only the id is required. A line without "takes" reads as one with an empty list.
Read<Line> read_line(const Value& v) {
  Line line;
  const std::array fields = {
      into("id", true, line.id, json::read_string),
      into("title", false, line.title, json::read_optional_string),
      into("text", false, line.text, json::read_string),
      into("direction", false, line.direction, json::read_optional_string),
      into("takes", false, line.takes,
           [](const Value& takes) { return read_list<Take>(takes, read_take); }),
  };
  return json::read_as<Line>(v, "struct Line", fields, line, &line.kept_keys,
                             json::Duplicates::refuse);
}

// "version" and "id" are required, but the caller has filled them in when the file had none,
// so only "type" can be missing here, and the caller has already seen it.
Read<Recording> read_recording(const json::Object& object) {
  // Works on the root object that parse has already completed. A counter of the wrong type does
  // not refuse the file, since read_next_line turns it into 0.
  Recording recording;
  const std::array fields = {
      into("type", true, recording.type, json::read_string),
      into("version", true, recording.version, json::read_u32),
      into("id", true, recording.id, json::read_string),
      into("lines", false, recording.lines,
           [](const Value& lines) { return read_list<Line>(lines, read_line); }),
      into("nextLine", false, recording.next_line, read_next_line),
  };
  return json::read_as<Recording>(object, fields, recording, &recording.kept_keys,
                                  json::Duplicates::refuse);
}

// ---- Writing ---------------------------------------------------------------------------------

// The keys each record writes itself. The reader never keeps one of them, but a record built in
// code could; writing it twice would make a file that the reader refuses.
constexpr std::array<std::string_view, 5> recording_keys = {"type", "version", "id", "lines",
                                                            "nextLine"};
// A field added to a record needs its key here as well as in the reader and in both writers, or a
// kept key of the same name could be written next to it.
constexpr std::array<std::string_view, 5> line_keys = {"id", "title", "text", "direction", "takes"};
constexpr std::array<std::string_view, 7> take_keys = {"id",   "path", "duration", "recordedAt",
                                                       "text", "kept", "peaks"};

// "kept" and "peaks" are written only when they say something, while the other fields appear even
// when empty. The unknown keys come last, after the record's own.
void write_take(json::PrettyWriter& w, const Take& take) {
  w.begin_object();
  w.key("id").string(take.id);
  w.key("path").string(take.path);
  w.key("duration").f64(take.duration);
  w.key("recordedAt").string(take.recorded_at);
  w.key("text").string(take.text);
  if (take.kept) {
    w.key("kept").boolean(true);
  }
  if (!take.peaks.empty()) {
    w.key("peaks").begin_array();
    for (std::uint8_t peak : take.peaks) {
      w.u64(peak);
    }
    w.end_array();
  }
  w.members(take.kept_keys, take_keys);
  w.end_object();
}

// An absent title or direction is left out, not written as null, whereas "takes" is written even
// when it is empty.
void write_line(json::PrettyWriter& w, const Line& line) {
  w.begin_object();
  w.key("id").string(line.id);
  if (line.title) {
    w.key("title").string(*line.title);
  }
  w.key("text").string(line.text);
  if (line.direction) {
    w.key("direction").string(*line.direction);
  }
  w.key("takes").begin_array();
  for (const Take& take : line.takes) {
    write_take(w, take);
  }
  w.end_array();
  w.members(line.kept_keys, line_keys);
  w.end_object();
}

// The same record as write_take gives, but as a Value in memory. The two have to agree on which
// fields are left out. Here the kept keys go in first and the record's own are set after them.
Value take_value(const Take& take) {
  json::Object o = json::without(take.kept_keys, take_keys);
  o.set("id", Value(take.id));
  o.set("path", Value(take.path));
  // JSON has no form for infinity or NaN, so such a duration becomes null.
  o.set("duration", std::isfinite(take.duration) ? Value(take.duration) : Value(nullptr));
  o.set("recordedAt", Value(take.recorded_at));
  o.set("text", Value(take.text));
  if (take.kept) {
    o.set("kept", Value(true));
  }
  if (!take.peaks.empty()) {
    json::Array peaks;
    peaks.reserve(take.peaks.size());
    for (std::uint8_t peak : take.peaks) {
      peaks.emplace_back(static_cast<std::uint64_t>(peak));
    }
    o.set("peaks", Value(std::move(peaks)));
  }
  return Value(std::move(o));
}

// The Value counterpart of write_line, with the same rule for an absent title and direction.
Value line_value(const Line& line) {
  json::Object o = json::without(line.kept_keys, line_keys);
  o.set("id", Value(line.id));
  if (line.title) {
    o.set("title", Value(*line.title));
  }
  o.set("text", Value(line.text));
  if (line.direction) {
    o.set("direction", Value(*line.direction));
  }
  json::Array takes;
  takes.reserve(line.takes.size());
  for (const Take& take : line.takes) {
    takes.push_back(take_value(take));
  }
  o.set("takes", Value(std::move(takes)));
  return Value(std::move(o));
}

// ---- Operations ------------------------------------------------------------------------------

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The number of the next line id: one past the largest line number, raised to nextLine. The
// counter takes part as the number just below it, so the shared id rule settles both at once;
// once the numbers are exhausted that rule hands out a free number rather than one in use.
std::uint64_t new_line_number(const Recording& r) {
  // With lines "line-1" and "line-4" and nextLine 9, "line-8" joins the list and the answer is 9.
  // With nextLine 3, "line-2" joins, "line-4" stays the largest and the answer is 5.
  std::vector<std::string> ids;
  ids.reserve(r.lines.size() + 1);
  for (const Line& line : r.lines) {
    ids.push_back(line.id);
  }
  // Counters 0 and 1 say nothing beyond the lines themselves, and 0 - 1 would wrap round to the
  // largest number.
  if (r.next_line > 1) {
    ids.push_back(fmt::format("line-{}", r.next_line - 1));
  }
  const std::string id = next_id("line", ids);
  const std::string_view digits = std::string_view(id).substr(std::string_view("line-").size());
  // from_chars leaves n untouched when it fails, so 1 is the answer if no number can be read.
  std::uint64_t n = 1;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

// Carries out one operation on the recording it refers to, with one overload for each alternative
// of RecordingOp::Kind. It holds a reference, so the recording must outlive it; apply creates it
// just for the one call.
class Editor {
 public:
  using Result = std::expected<RecordingApplied, RecordingEditError>;

  explicit Editor(Recording& r) : r_(r) {}

  Result operator()(RecordingOp::AddLine& op) {
    std::string words = text::trim_white_space(op.text);
    if (words.empty()) {
      return std::unexpected(RecordingEditError::NeedsWords{});
    }
    const std::uint64_t n = new_line_number(r_);
    // The counter never goes down, which keeps the id of a removed line from coming back: after
    // "line-3" is added the counter is 4, and removing that line still makes the next one
    // "line-4". At the largest number it stays there, as n + 1 would wrap to 0.
    r_.next_line = std::max(r_.next_line, n == u64_max ? n : n + 1);
    Line line;
    line.id = fmt::format("line-{}", n);
    line.title = non_empty(op.title);
    line.text = std::move(words);
    line.direction = non_empty(op.direction);
    // The id is copied out first, because the line is moved into the list before the answer is
    // built.
    std::string id = line.id;
    id_lists::insert_at(r_.lines, op.index, std::move(line));
    return RecordingApplied::line(std::move(id));
  }

  // A field without a value leaves that part of the line as it is. Text that is given must hold
  // words, and this is tested before the line is looked up, so blank text for an unknown line
  // answers NeedsWords.
  Result operator()(RecordingOp::UpdateLine& op) {
    std::optional<std::string> words;
    if (op.text) {
      words = text::trim_white_space(*op.text);
      if (words->empty()) {
        return std::unexpected(RecordingEditError::NeedsWords{});
      }
    }
    // The pointer leads into r_.lines and stays good here because no line is added or removed
    // before its last use.
    Line* line = Recording::line(r_.lines, op.line_id);
    if (line == nullptr) {
      return std::unexpected(RecordingEditError::NoLine{op.line_id});
    }
    if (op.title) {
      line->title = non_empty(*op.title);
    }
    if (words) {
      line->text = std::move(*words);
    }
    if (op.direction) {
      line->direction = non_empty(*op.direction);
    }
    return RecordingApplied::nothing();
  }

  Result operator()(RecordingOp::MoveLine& op) {
    const auto at = id_lists::index_of(r_.lines, op.line_id);
    if (!at) {
      return std::unexpected(RecordingEditError::NoLine{op.line_id});
    }
    id_lists::move_to(r_.lines, *at, op.index);
    return RecordingApplied::nothing();
  }

  // A line with takes is refused so that no recorded take loses its line. The counter next_line is
  // left alone.
  Result operator()(RecordingOp::RemoveLine& op) {
    const auto at = id_lists::index_of(r_.lines, op.line_id);
    if (!at) {
      return std::unexpected(RecordingEditError::NoLine{op.line_id});
    }
    if (const std::size_t takes = r_.lines[*at].takes.size(); takes > 0) {
      return std::unexpected(
          RecordingEditError::HasTakes{op.line_id, RecordingEditError::count_text(takes)});
    }
    r_.lines.erase(r_.lines.begin() + static_cast<std::ptrdiff_t>(*at));
    return RecordingApplied::nothing();
  }

  // The operation names only a take, so every line is searched. Ids from add_take are numbered
  // across the whole recording, which makes the first match the right one. Other takes keep their
  // mark, so a line can have several kept takes.
  Result operator()(RecordingOp::KeepTake& op) {
    for (Line& line : r_.lines) {
      for (Take& take : line.takes) {
        if (take.id == op.take_id) {
          take.kept = op.kept;
          return RecordingApplied::nothing();
        }
      }
    }
    return std::unexpected(RecordingEditError::NoTake{op.take_id});
  }

 private:
  Recording& r_;
};

// ---- The operation reader --------------------------------------------------------------------

Read<RecordingOp> read_fields(const json::Object& o, std::size_t tag) {
  // The tag is the position in op_tags, 0 for "addLine" up to 4 for "keepTake", which is the
  // default case. A new operation therefore needs its own case, or it would be read as a KeepTake.
  switch (tag) {
    case 0: {
      // Only the text is required here. The index may be missing, unlike in "moveLine", where a
      // move without a destination would mean nothing.
      RecordingOp::AddLine op;
      const std::array fields = {
          into("index", false, op.index, json::read_optional_u64),
          into("text", true, op.text, json::read_string),
          into("title", false, op.title, json::read_optional_string),
          into("direction", false, op.direction, json::read_optional_string),
      };
      // The null pointer stands where the record readers pass kept_keys: an operation is carried
      // out and not written back, so it has nowhere to keep unknown keys.
      return json::read_as<RecordingOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 1: {
      // Everything but the line id is optional, so an operation can change one field and leave the
      // others alone.
      RecordingOp::UpdateLine op;
      const std::array fields = {
          into("lineId", true, op.line_id, json::read_string),
          into("title", false, op.title, json::read_optional_string),
          into("text", false, op.text, json::read_optional_string),
          into("direction", false, op.direction, json::read_optional_string),
      };
      return json::read_as<RecordingOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 2: {
      RecordingOp::MoveLine op;
      const std::array fields = {
          into("lineId", true, op.line_id, json::read_string),
          into("index", true, op.index, json::read_u64),
      };
      return json::read_as<RecordingOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 3: {
      RecordingOp::RemoveLine op;
      const std::array fields = {into("lineId", true, op.line_id, json::read_string)};
      return json::read_as<RecordingOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    default: {
      RecordingOp::KeepTake op;
      const std::array fields = {
          into("takeId", true, op.take_id, json::read_string),
          into("kept", true, op.kept, json::read_bool),
      };
      return json::read_as<RecordingOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
  }
}

}  // namespace

// ---- Errors ----------------------------------------------------------------------------------

std::string RecordingParseError::message() const {
  // The visit needs a handler for each kind, so a new kind of error does not compile until it has
  // a message.
  return std::visit(
      Overloaded{
          [](const Invalid& k) { return fmt::format("metadata.json is not valid: {}", k.reason); },
          [](const NotRecording&) { return std::string("metadata.json is not a recording"); },
          [](const Newer& k) {
            return fmt::format(
                "this recording was written by a newer Corvalen (version {}); update the app to "
                "open it",
                k.version);
          },
      },
      kind_);
}

// The words fit into the HasTakes message: 1 gives "has a take recorded", 3 gives "has 3 takes
// recorded".
std::string RecordingEditError::count_text(std::size_t takes) {
  return takes == 1 ? std::string("a take") : fmt::format("{} takes", takes);
}

std::string RecordingEditError::message() const {
  return std::visit(
      Overloaded{
          [](const NoLine& k) {
            return fmt::format("there is no line \"{}\" in this recording", k.line_id);
          },
          [](const NoTake& k) {
            return fmt::format("there is no take \"{}\" in this recording", k.take_id);
          },
          [](const NeedsWords&) { return std::string("a line needs words to read"); },
          [](const HasTakes& k) {
            return fmt::format(
                "line \"{}\" has {} recorded; its takes stay with it, so it can't be removed "
                "(archive the whole recording instead)",
                k.line_id, k.count);
          },
          [](const TooShort&) { return std::string("a take must be longer than nothing"); },
      },
      kind_);
}

// ---- Recording -------------------------------------------------------------------------------

std::expected<Recording, RecordingParseError> Recording::parse(std::string_view text) {
  // The tests run from the outside in: valid JSON, then the type, then the version, then the
  // fields. Each failure thus gets its own error, and a file from a newer version is reported as
  // such before its fields are read by rules that may no longer fit.
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(RecordingParseError::Invalid{std::move(value.error())});
  }
  json::Object* root = value->if_object();
  const Value* type = root != nullptr ? root->find("type") : nullptr;
  // A root that is not an object lands here too, since type stays null: "[]" is valid JSON but not
  // a recording.
  if (type == nullptr || type->if_string() == nullptr || *type->if_string() != "recording") {
    return std::unexpected(RecordingParseError::NotRecording{});
  }
  if (const Value* version = root->find("version")) {
    // Only a whole number of 2 or more counts as newer. A version of another type, such as "1" in
    // quotes, passes this point and is judged by read_u32 in read_recording.
    if (const std::uint64_t* n = version->if_u64(); n != nullptr && *n >= 2) {
      return std::unexpected(RecordingParseError::Newer{*n});
    }
  } else {
    // A missing version is set in the parsed object itself, so read_recording finds it like any
    // other field and to_json writes it from then on. The id below is handled the same way.
    root->set("version", Value(1u));
  }
  if (!root->contains("id")) {
    root->set("id", Value("recording"));
  }
  auto recording = read_recording(*root);
  if (!recording) {
    return std::unexpected(RecordingParseError::Invalid{std::move(recording.error())});
  }
  return std::move(*recording);
}

// Writes the text form that parse reads, ending in a newline. A counter of 0 means none recorded
// and is left out; a file without it reads back as 0.
std::string Recording::to_json() const {
  json::PrettyWriter w;
  w.begin_object();
  w.key("type").string(type);
  w.key("version").u64(version);
  w.key("id").string(id);
  w.key("lines").begin_array();
  for (const Line& line : lines) {
    write_line(w, line);
  }
  w.end_array();
  if (next_line != 0) {
    w.key("nextLine").u64(next_line);
  }
  w.members(kept_keys, recording_keys);
  w.end_object();
  std::string text = w.take();
  text += '\n';
  return text;
}

// The same content as to_json as a Value, without going through text. A field added to one belongs
// in the other too.
Value Recording::serialize() const {
  json::Object o = json::without(kept_keys, recording_keys);
  o.set("type", Value(type));
  o.set("version", Value(static_cast<std::uint64_t>(version)));
  o.set("id", Value(id));
  json::Array list;
  list.reserve(lines.size());
  for (const Line& line : lines) {
    list.push_back(line_value(line));
  }
  o.set("lines", Value(std::move(list)));
  if (next_line != 0) {
    o.set("nextLine", Value(next_line));
  }
  return Value(std::move(o));
}

// Null when no line has the id. The pointer leads into the given vector, so adding or removing
// lines can leave it dangling.
const Line* Recording::line(const std::vector<Line>& lines, std::string_view id) {
  const auto at = id_lists::index_of(lines, id);
  return at ? &lines[*at] : nullptr;
}

Line* Recording::line(std::vector<Line>& lines, std::string_view id) {
  const auto at = id_lists::index_of(lines, id);
  return at ? &lines[*at] : nullptr;
}

std::expected<RecordingApplied, RecordingEditError> Recording::apply(RecordingOp op) {
  // The kind needs a name of its own: Editor's overloads take non-const references, which would
  // not bind to the alternatives of a temporary variant.
  RecordingOp::Kind kind = std::move(op).kind();
  return std::visit(Editor(*this), kind);
}

// Appends a take to the line and answers its new id. Both refusals, for the duration and for an
// unknown line, come before the recording is touched.
std::expected<std::string, RecordingEditError> Recording::add_take(std::string_view line_id,
                                                                   std::string path,
                                                                   const TakeDetails& details) {
  // NaN needs the isfinite test, because NaN <= 0.0 is false and would let it through.
  if (!std::isfinite(details.duration) || details.duration <= 0.0) {
    return std::unexpected(RecordingEditError::TooShort{});
  }
  // Ids are collected from all lines, not just the target, because KeepTake finds a take by its id
  // alone.
  std::vector<std::string> take_ids;
  for (const Line& l : lines) {
    for (const Take& t : l.takes) {
      take_ids.push_back(t.id);
    }
  }
  std::string id = next_id("take", take_ids);
  Line* target = line(lines, line_id);
  if (target == nullptr) {
    return std::unexpected(RecordingEditError::NoLine{std::string(line_id)});
  }
  Take take;
  take.id = id;
  take.path = std::move(path);
  take.duration = details.duration;
  take.recorded_at = details.recorded_at;
  // Blank text means the take was read from the line as it stands, so the line's words are copied
  // and later edits of the line do not change them. Text with words is stored as given, untrimmed.
  take.text = text::trim_white_space(details.text).empty() ? target->text : details.text;
  take.peaks.reserve(details.peaks.size());
  for (std::uint8_t peak : details.peaks) {
    // A peak of 130 is stored as 100, one of 40 stays 40.
    take.peaks.push_back(std::min(peak, max_peak));
  }
  target->takes.push_back(std::move(take));
  return id;
}

// ---- Operations and details ------------------------------------------------------------------

std::string_view RecordingOp::tag() const {
  // Relies on op_tags having the order of the variant's alternatives.
  return op_tags[kind_.index()];
}

std::span<const std::string_view> RecordingOp::tags() {
  return op_tags;
}

Read<RecordingOp> RecordingOp::deserialize(const Value& v) {
  // The "op" key selects the operation; its position in op_tags goes to read_fields, which reads
  // the remaining fields.
  return json::read_tagged<RecordingOp>(v, "enum RecordingOp", "op", op_tags, read_fields);
}

// Only the form is tested here. Whether the duration is usable, and how high the peaks may go, is
// settled in add_take.
Read<TakeDetails> TakeDetails::deserialize(const Value& v) {
  TakeDetails details;
  const std::array fields = {
      into("duration", true, details.duration, json::read_f64),
      into("recordedAt", false, details.recorded_at, json::read_string),
      into("text", false, details.text, json::read_string),
      into("peaks", false, details.peaks, read_peaks),
  };
  return json::read_as<TakeDetails>(v, "struct TakeDetails", fields, details, nullptr,
                                    json::Duplicates::refuse);
}

std::string_view RecordingApplied::kind_name() const {
  // There is no default case, so a compiler that checks switches over enums can point out a kind
  // without a name.
  switch (kind) {
    case Kind::line:
      return "line";
    case Kind::take:
      return "take";
    case Kind::nothing:
      break;
  }
  return "nothing";
}

Value RecordingApplied::serialize() const {
  json::Object o;
  o.set("kind", Value(kind_name()));
  // The id is given only when there is one to report: adding the line "line-4" gives kind "line"
  // and id "line-4", while a move gives just kind "nothing".
  if (kind != Kind::nothing) {
    o.set("id", Value(id));
  }
  return Value(std::move(o));
}

}  // namespace corvalen
