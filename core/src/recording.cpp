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

namespace corvalen {

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

using json::Field;
using json::Read;
using json::Value;

constexpr std::array<std::string_view, 5> op_tags = {"addLine", "updateLine", "moveLine",
                                                     "removeLine", "keepTake"};
static_assert(op_tags.size() == std::variant_size_v<RecordingOp::Kind>);

constexpr std::uint8_t max_peak = 100;

// ---- Reading ---------------------------------------------------------------------------------

// A record field whose value `reader` reads into `target`.
template <typename T, typename Reader>
Field into(std::string_view key, bool required, T& target, Reader reader) {
  return {key, required, [&target, reader](const Value& v) -> std::expected<void, std::string> {
            auto r = reader(v);
            if (!r) {
              return std::unexpected(std::move(r.error()));
            }
            target = std::move(*r);
            return {};
          }};
}

template <typename T, typename Reader>
Read<std::vector<T>> read_list(const Value& v, Reader read_one) {
  auto array = json::read_array(v);
  if (!array) {
    return std::unexpected(std::move(array.error()));
  }
  std::vector<T> out;
  out.reserve((*array)->size());
  for (const Value& element : **array) {
    auto item = read_one(element);
    if (!item) {
      return std::unexpected(std::move(item.error()));
    }
    out.push_back(std::move(*item));
  }
  return out;
}

Read<std::uint8_t> read_u8(const Value& v) {
  if (const std::uint64_t* n = v.if_u64()) {
    if (*n <= std::numeric_limits<std::uint8_t>::max()) {
      return static_cast<std::uint8_t>(*n);
    }
    return std::unexpected(json::invalid_value(v, "u8"));
  }
  if (v.if_i64() != nullptr) {
    return std::unexpected(json::invalid_value(v, "u8"));
  }
  return std::unexpected(json::invalid_type(v, "u8"));
}

Read<std::vector<std::uint8_t>> read_peaks(const Value& v) {
  return read_list<std::uint8_t>(v, read_u8);
}

Read<std::optional<std::uint64_t>> read_optional_u64(const Value& v) {
  if (v.is_null()) {
    return std::nullopt;
  }
  auto n = json::read_u64(v);
  if (!n) {
    return std::unexpected(std::move(n.error()));
  }
  return *n;
}

// Any value: a non-negative whole number is the counter, anything else means none recorded.
Read<std::uint64_t> read_next_line(const Value& v) {
  const std::uint64_t* n = v.if_u64();
  return n != nullptr ? *n : 0;
}

Read<Take> read_take(const Value& v) {
  auto object = json::read_object(v, "struct Take");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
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
  if (auto r = json::read_record(**object, fields, &take.kept_keys, json::Duplicates::refuse); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return take;
}

Read<Line> read_line(const Value& v) {
  auto object = json::read_object(v, "struct Line");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  Line line;
  const std::array fields = {
      into("id", true, line.id, json::read_string),
      into("title", false, line.title, json::read_optional_string),
      into("text", false, line.text, json::read_string),
      into("direction", false, line.direction, json::read_optional_string),
      into("takes", false, line.takes,
           [](const Value& takes) { return read_list<Take>(takes, read_take); }),
  };
  if (auto r = json::read_record(**object, fields, &line.kept_keys, json::Duplicates::refuse); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return line;
}

// "version" and "id" are required, but the caller has filled them in when the file had none,
// so only "type" can be missing here, and the caller has already seen it.
Read<Recording> read_recording(const json::Object& object) {
  Recording recording;
  const std::array fields = {
      into("type", true, recording.type, json::read_string),
      into("version", true, recording.version, json::read_u32),
      into("id", true, recording.id, json::read_string),
      into("lines", false, recording.lines,
           [](const Value& lines) { return read_list<Line>(lines, read_line); }),
      into("nextLine", false, recording.next_line, read_next_line),
  };
  if (auto r = json::read_record(object, fields, &recording.kept_keys, json::Duplicates::refuse);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return recording;
}

// ---- Writing ---------------------------------------------------------------------------------

// The keys each record writes itself. The reader never keeps one of them, but a record built in
// code could; writing it twice would make a file that the reader refuses.
constexpr std::array<std::string_view, 5> recording_keys = {"type", "version", "id", "lines",
                                                            "nextLine"};
constexpr std::array<std::string_view, 5> line_keys = {"id", "title", "text", "direction", "takes"};
constexpr std::array<std::string_view, 7> take_keys = {"id",   "path", "duration", "recordedAt",
                                                       "text", "kept", "peaks"};

template <std::size_t N>
bool is_fixed(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

template <std::size_t N>
void write_kept(json::PrettyWriter& w, const json::Object& kept,
                const std::array<std::string_view, N>& fixed) {
  for (const json::Member& m : kept) {
    if (!is_fixed(fixed, m.key)) {
      w.key(m.key).value(m.value);
    }
  }
}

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
  write_kept(w, take.kept_keys, take_keys);
  w.end_object();
}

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
  write_kept(w, line.kept_keys, line_keys);
  w.end_object();
}

template <std::size_t N>
json::Object kept_members(const json::Object& kept, const std::array<std::string_view, N>& fixed) {
  json::Object o;
  for (const json::Member& m : kept) {
    if (!is_fixed(fixed, m.key)) {
      o.set(m.key, m.value);
    }
  }
  return o;
}

Value take_value(const Take& take) {
  json::Object o = kept_members(take.kept_keys, take_keys);
  o.set("id", Value(take.id));
  o.set("path", Value(take.path));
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

Value line_value(const Line& line) {
  json::Object o = kept_members(line.kept_keys, line_keys);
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

std::optional<std::size_t> line_index(const Recording& r, std::string_view id) {
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    if (r.lines[i].id == id) {
      return i;
    }
  }
  return std::nullopt;
}

// The number of the next line id: one past the largest line number, raised to nextLine. The
// counter takes part as the number just below it, so the shared id rule settles both at once;
// once the numbers are exhausted that rule hands out a free number rather than one in use.
std::uint64_t new_line_number(const Recording& r) {
  std::vector<std::string> ids;
  ids.reserve(r.lines.size() + 1);
  for (const Line& line : r.lines) {
    ids.push_back(line.id);
  }
  if (r.next_line > 1) {
    ids.push_back(fmt::format("line-{}", r.next_line - 1));
  }
  const std::string id = next_id("line", ids);
  const std::string_view digits = std::string_view(id).substr(std::string_view("line-").size());
  std::uint64_t n = 1;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

template <typename T>
void insert_at(std::vector<T>& items, std::optional<std::uint64_t> index, T item) {
  if (index && *index <= items.size()) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(*index), std::move(item));
  } else {
    items.push_back(std::move(item));
  }
}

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
    r_.next_line = std::max(r_.next_line, n == u64_max ? n : n + 1);
    Line line;
    line.id = fmt::format("line-{}", n);
    line.title = non_empty(op.title);
    line.text = std::move(words);
    line.direction = non_empty(op.direction);
    std::string id = line.id;
    insert_at(r_.lines, op.index, std::move(line));
    return RecordingApplied::line(std::move(id));
  }

  Result operator()(RecordingOp::UpdateLine& op) {
    std::optional<std::string> words;
    if (op.text) {
      words = text::trim_white_space(*op.text);
      if (words->empty()) {
        return std::unexpected(RecordingEditError::NeedsWords{});
      }
    }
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
    const auto at = line_index(r_, op.line_id);
    if (!at) {
      return std::unexpected(RecordingEditError::NoLine{op.line_id});
    }
    Line line = std::move(r_.lines[*at]);
    r_.lines.erase(r_.lines.begin() + static_cast<std::ptrdiff_t>(*at));
    const auto to = std::min<std::uint64_t>(op.index, r_.lines.size());
    r_.lines.insert(r_.lines.begin() + static_cast<std::ptrdiff_t>(to), std::move(line));
    return RecordingApplied::nothing();
  }

  Result operator()(RecordingOp::RemoveLine& op) {
    const auto at = line_index(r_, op.line_id);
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

// Which operation the "op" member names: its tag, or its number in tag order.
Read<std::size_t> read_tag(const Value& tag) {
  if (const std::string* name = tag.if_string()) {
    const auto found = std::find(op_tags.begin(), op_tags.end(), *name);
    if (found == op_tags.end()) {
      return std::unexpected(json::unknown_variant(*name, op_tags));
    }
    return static_cast<std::size_t>(found - op_tags.begin());
  }
  const std::string expected_index = fmt::format("variant index 0 <= i < {}", op_tags.size());
  if (const std::uint64_t* n = tag.if_u64()) {
    if (*n >= op_tags.size()) {
      return std::unexpected(json::invalid_value(tag, expected_index));
    }
    return static_cast<std::size_t>(*n);
  }
  if (tag.if_i64() != nullptr) {
    return std::unexpected(json::invalid_value(tag, expected_index));
  }
  return std::unexpected(json::invalid_type(tag, "variant identifier"));
}

template <typename Op, std::size_t N>
Read<RecordingOp> finish_op(const json::Object& object, const std::array<Field, N>& fields,
                            Op& op) {
  if (auto r = json::read_record(object, fields, nullptr, json::Duplicates::refuse); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return RecordingOp(std::move(op));
}

Read<RecordingOp> read_fields(const json::Object& o, std::size_t tag) {
  switch (tag) {
    case 0: {
      RecordingOp::AddLine op;
      const std::array fields = {
          into("index", false, op.index, read_optional_u64),
          into("text", true, op.text, json::read_string),
          into("title", false, op.title, json::read_optional_string),
          into("direction", false, op.direction, json::read_optional_string),
      };
      return finish_op(o, fields, op);
    }
    case 1: {
      RecordingOp::UpdateLine op;
      const std::array fields = {
          into("lineId", true, op.line_id, json::read_string),
          into("title", false, op.title, json::read_optional_string),
          into("text", false, op.text, json::read_optional_string),
          into("direction", false, op.direction, json::read_optional_string),
      };
      return finish_op(o, fields, op);
    }
    case 2: {
      RecordingOp::MoveLine op;
      const std::array fields = {
          into("lineId", true, op.line_id, json::read_string),
          into("index", true, op.index, json::read_u64),
      };
      return finish_op(o, fields, op);
    }
    case 3: {
      RecordingOp::RemoveLine op;
      const std::array fields = {into("lineId", true, op.line_id, json::read_string)};
      return finish_op(o, fields, op);
    }
    default: {
      RecordingOp::KeepTake op;
      const std::array fields = {
          into("takeId", true, op.take_id, json::read_string),
          into("kept", true, op.kept, json::read_bool),
      };
      return finish_op(o, fields, op);
    }
  }
}

}  // namespace

// ---- Errors ----------------------------------------------------------------------------------

std::string RecordingParseError::message() const {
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
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(RecordingParseError::Invalid{std::move(value.error())});
  }
  json::Object* root = value->if_object();
  const Value* type = root != nullptr ? root->find("type") : nullptr;
  if (type == nullptr || type->if_string() == nullptr || *type->if_string() != "recording") {
    return std::unexpected(RecordingParseError::NotRecording{});
  }
  if (const Value* version = root->find("version")) {
    if (const std::uint64_t* n = version->if_u64(); n != nullptr && *n >= 2) {
      return std::unexpected(RecordingParseError::Newer{*n});
    }
  } else {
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
  write_kept(w, kept_keys, recording_keys);
  w.end_object();
  std::string text = w.take();
  text += '\n';
  return text;
}

Value Recording::serialize() const {
  json::Object o = kept_members(kept_keys, recording_keys);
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

const Line* Recording::line(const std::vector<Line>& lines, std::string_view id) {
  const auto found =
      std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.id == id; });
  return found != lines.end() ? &*found : nullptr;
}

Line* Recording::line(std::vector<Line>& lines, std::string_view id) {
  const auto found =
      std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.id == id; });
  return found != lines.end() ? &*found : nullptr;
}

std::expected<RecordingApplied, RecordingEditError> Recording::apply(RecordingOp op) {
  RecordingOp::Kind kind = std::move(op).kind();
  return std::visit(Editor(*this), kind);
}

std::expected<std::string, RecordingEditError> Recording::add_take(std::string_view line_id,
                                                                   std::string path,
                                                                   const TakeDetails& details) {
  if (!std::isfinite(details.duration) || details.duration <= 0.0) {
    return std::unexpected(RecordingEditError::TooShort{});
  }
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
  take.text = text::trim_white_space(details.text).empty() ? target->text : details.text;
  take.peaks.reserve(details.peaks.size());
  for (std::uint8_t peak : details.peaks) {
    take.peaks.push_back(std::min(peak, max_peak));
  }
  target->takes.push_back(std::move(take));
  return id;
}

// ---- Operations and details ------------------------------------------------------------------

std::string_view RecordingOp::tag() const {
  return op_tags[kind_.index()];
}

std::span<const std::string_view> RecordingOp::tags() {
  return op_tags;
}

Read<RecordingOp> RecordingOp::deserialize(const Value& v) {
  auto object = json::read_object(v, "enum RecordingOp");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  const json::Object& o = **object;
  const Value* tag_value = o.find("op");
  if (tag_value == nullptr) {
    return std::unexpected(json::missing_field("op"));
  }
  if (o.is_duplicate("op")) {
    return std::unexpected(json::duplicate_field("op"));
  }
  auto tag = read_tag(*tag_value);
  if (!tag) {
    return std::unexpected(std::move(tag.error()));
  }
  return read_fields(o, *tag);
}

Read<TakeDetails> TakeDetails::deserialize(const Value& v) {
  auto object = json::read_object(v, "struct TakeDetails");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  TakeDetails details;
  const std::array fields = {
      into("duration", true, details.duration, json::read_f64),
      into("recordedAt", false, details.recorded_at, json::read_string),
      into("text", false, details.text, json::read_string),
      into("peaks", false, details.peaks, read_peaks),
  };
  if (auto r = json::read_record(**object, fields, nullptr, json::Duplicates::refuse); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return details;
}

std::string_view RecordingApplied::kind_name() const {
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
  if (kind != Kind::nothing) {
    o.set("id", Value(id));
  }
  return Value(std::move(o));
}

}  // namespace corvalen
