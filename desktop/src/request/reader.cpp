// Reading a window request. One table describes every request: its tag, its variant's name and
// its fields in order; the object form and the array form are both read from that description,
// with the JSON module's message forms.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "corvalen/request.hpp"

namespace corvalen {

namespace {

using json::Read;
using json::Value;

enum class Type { text, boolean, timeline_op, recording_op };

struct FieldSpec {
  std::string_view key;
  Type type = Type::text;
  // Only booleans are optional, and an absent one is false.
  bool required = true;
};

constexpr FieldSpec text(std::string_view key) {
  return {key, Type::text, true};
}
constexpr FieldSpec flag(std::string_view key) {
  return {key, Type::boolean, false};
}
constexpr FieldSpec timeline_op(std::string_view key) {
  return {key, Type::timeline_op, true};
}
constexpr FieldSpec recording_op(std::string_view key) {
  return {key, Type::recording_op, true};
}

// One field's value as read, before the variant is made from them.
using FieldValue = std::variant<std::monostate, std::string, bool, TimelineOp, RecordingOp>;

// The values of one request's fields, in field order; absent optional booleans are false.
class Fields {
 public:
  explicit Fields(std::size_t count) : values_(count) {}

  void set(std::size_t i, FieldValue value) { values_[i] = std::move(value); }

  // One field's value, turned into whatever member of the variant it initialises.
  class Taken {
   public:
    Taken(Fields& fields, std::size_t i) : fields_(fields), i_(i) {}
    template <typename T>
    requires(std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
             std::is_same_v<T, TimelineOp> || std::is_same_v<T, RecordingOp>)
    operator T() && {
      FieldValue& value = fields_.values_[i_];
      if constexpr (std::is_same_v<T, bool>) {
        const bool* b = std::get_if<bool>(&value);
        return b != nullptr && *b;
      } else {
        return std::get<T>(std::move(value));
      }
    }

   private:
    Fields& fields_;
    std::size_t i_;
  };
  Taken take(std::size_t i) { return {*this, i}; }

  // The take's details, read from the object's other members.
  std::optional<TakeDetails> details;

 private:
  std::vector<FieldValue> values_;
};

// The variant `V` made from the first `N` fields, in order.
template <typename V, std::size_t N>
ProjectRequest make(Fields& fields) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ProjectRequest(V{fields.take(I)...});
  }
  (std::make_index_sequence<N>{});
}

ProjectRequest make_take(Fields& fields) {
  return ProjectRequest::AddTake{fields.take(0), fields.take(1), fields.take(2),
                                 std::move(*fields.details)};
}

struct RequestSpec {
  std::string_view tag;
  std::string_view variant;  // as the length messages name it
  std::array<FieldSpec, 3> fields{};
  ProjectRequest (*make)(Fields&) = nullptr;
  // The members other than the fields are the take's details; there is no array form.
  bool with_details = false;

  [[nodiscard]] constexpr std::size_t field_count() const {
    std::size_t count = 0;
    while (count < fields.size() && !fields[count].key.empty()) {
      ++count;
    }
    return count;
  }
};

using R = ProjectRequest;

// In the order of `ProjectRequest::Kind`.
constexpr std::array<RequestSpec, 25> requests = {{
    {"list", "List", {text("path")}, make<R::List, 1>},
    {"createFolder", "CreateFolder", {text("parent"), text("name")}, make<R::CreateFolder, 2>},
    {"rename", "Rename", {text("path"), text("name")}, make<R::Rename, 2>},
    {"move", "Move", {text("path"), text("folder")}, make<R::Move, 2>},
    {"duplicate", "Duplicate", {text("path")}, make<R::Duplicate, 1>},
    {"archive", "Archive", {text("path")}, make<R::Archive, 1>},
    {"restore", "Restore", {text("path")}, make<R::Restore, 1>},
    {"deletePermanently", "DeletePermanently", {text("path")}, make<R::DeletePermanently, 1>},
    {"emptyArchive", "EmptyArchive", {}, make<R::EmptyArchive, 0>},
    {"count", "Count", {text("path")}, make<R::Count, 1>},
    {"readText", "ReadText", {text("path")}, make<R::ReadText, 1>},
    {"readReview", "ReadReview", {text("path")}, make<R::ReadReview, 1>},
    {"keepChanges", "KeepChanges", {text("path")}, make<R::KeepChanges, 1>},
    {"revertChanges", "RevertChanges", {text("path")}, make<R::RevertChanges, 1>},
    {"loadTimeline", "LoadTimeline", {text("path")}, make<R::LoadTimeline, 1>},
    {"editTimeline", "EditTimeline", {text("path"), timeline_op("op")}, make<R::EditTimeline, 2>},
    {"undoTimeline", "UndoTimeline", {text("path")}, make<R::UndoTimeline, 1>},
    {"redoTimeline", "RedoTimeline", {text("path")}, make<R::RedoTimeline, 1>},
    {"timelineHistory", "TimelineHistory", {text("path")}, make<R::TimelineHistory, 1>},
    {"loadRecording", "LoadRecording", {text("path")}, make<R::LoadRecording, 1>},
    {"editRecording",
     "EditRecording",
     {text("path"), recording_op("op")},
     make<R::EditRecording, 2>},
    {"addTake", "AddTake", {text("path"), text("lineId"), text("audio")}, make_take, true},
    {"pages", "Pages", {}, make<R::Pages, 0>},
    {"seePage", "SeePage", {text("path")}, make<R::SeePage, 1>},
    {"search",
     "Search",
     {text("query"), flag("includeHidden"), flag("includeArchive")},
     make<R::Search, 3>},
}};

static_assert(requests.size() == std::variant_size_v<ProjectRequest::Kind>);

constexpr std::array<std::string_view, requests.size()> request_tags = [] {
  std::array<std::string_view, requests.size()> tags{};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    tags[i] = requests[i].tag;
  }
  return tags;
}();

constexpr std::string_view tag_key = "request";

Read<const RequestSpec*> read_tag(const Value& tag) {
  auto index = json::read_variant_name(tag, request_tags);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  return &requests[*index];
}

// Whether the value read is the reader's own, so that its texts may be moved out of it.
enum class Source { borrowed, owned };

Read<FieldValue> read_field(Type type, const Value& v, Source source) {
  const auto as_field = [](auto read) -> Read<FieldValue> {
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    return FieldValue(std::move(*read));
  };
  switch (type) {
    case Type::text:
      if (const std::string* s = v.if_string(); s != nullptr && source == Source::owned) {
        // The take's audio runs to a hundred megabytes, so an owned value gives its texts up
        // rather than have them copied. The JSON module hands texts out read-only, but the value
        // itself is not const.
        return FieldValue(std::move(const_cast<std::string&>(*s)));
      }
      return as_field(json::read_string(v));
    case Type::boolean:
      return as_field(json::read_bool(v));
    case Type::timeline_op:
      return as_field(TimelineOp::deserialize(v));
    case Type::recording_op:
      break;
  }
  return as_field(RecordingOp::deserialize(v));
}

Read<ProjectRequest> read_members(const json::Object& object, const RequestSpec& spec,
                                  Source source) {
  Fields values(spec.field_count());
  std::vector<json::Field> fields;
  fields.reserve(spec.field_count() + 1);
  // The tag is read already; naming it here keeps it out of the take's details.
  fields.push_back({tag_key, false, nullptr});
  for (std::size_t i = 0; i < spec.field_count(); ++i) {
    const FieldSpec& field = spec.fields[i];
    fields.push_back({field.key, field.required,
                      [&values, i, type = field.type,
                       source](const Value& v) -> std::expected<void, std::string> {
                        auto read = read_field(type, v, source);
                        if (!read) {
                          return std::unexpected(std::move(read.error()));
                        }
                        values.set(i, std::move(*read));
                        return {};
                      }});
  }
  json::Object others;
  if (auto read = json::read_record(object, fields, spec.with_details ? &others : nullptr,
                                    json::Duplicates::refuse);
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (spec.with_details) {
    auto details = TakeDetails::deserialize(Value(std::move(others)));
    if (!details) {
      return std::unexpected(std::move(details.error()));
    }
    values.details = std::move(*details);
  }
  return spec.make(values);
}

Read<ProjectRequest> read_elements(const Value& whole, std::span<const Value> elements,
                                   const RequestSpec& spec, Source source) {
  if (spec.with_details) {
    return std::unexpected(
        json::invalid_type(whole, fmt::format("struct variant ProjectRequest::{}", spec.variant)));
  }
  Fields values(spec.field_count());
  for (std::size_t i = 0; i < spec.field_count(); ++i) {
    const FieldSpec& field = spec.fields[i];
    if (i >= elements.size()) {
      if (!field.required) {
        continue;
      }
      return std::unexpected(json::invalid_length(
          elements.size(),
          fmt::format("struct variant ProjectRequest::{} with {} element{}", spec.variant,
                      spec.field_count(), spec.field_count() == 1 ? "" : "s")));
    }
    auto read = read_field(field.type, elements[i], source);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    values.set(i, std::move(*read));
  }
  if (elements.size() > spec.field_count()) {
    return std::unexpected(json::invalid_length(
        elements.size(), fmt::format("{} element{} in sequence", spec.field_count(),
                                     spec.field_count() == 1 ? "" : "s")));
  }
  return spec.make(values);
}

Read<ProjectRequest> read_request(const Value& v, Source source) {
  if (const json::Object* object = v.if_object()) {
    const Value* tag = object->find(tag_key);
    if (tag == nullptr) {
      return std::unexpected(json::missing_field(tag_key));
    }
    if (object->is_duplicate(tag_key)) {
      return std::unexpected(json::duplicate_field(tag_key));
    }
    auto spec = read_tag(*tag);
    if (!spec) {
      return std::unexpected(std::move(spec.error()));
    }
    return read_members(*object, **spec, source);
  }
  if (const json::Array* array = v.if_array()) {
    if (array->empty()) {
      return std::unexpected(json::missing_field(tag_key));
    }
    auto spec = read_tag(array->front());
    if (!spec) {
      return std::unexpected(std::move(spec.error()));
    }
    return read_elements(v, std::span(*array).subspan(1), **spec, source);
  }
  return std::unexpected(json::invalid_type(v, "internally tagged enum ProjectRequest"));
}

}  // namespace

std::string_view ProjectRequest::tag() const {
  return request_tags[kind_.index()];
}

std::span<const std::string_view> ProjectRequest::tags() {
  return request_tags;
}

Read<ProjectRequest> ProjectRequest::deserialize(const Value& v) {
  return read_request(v, Source::borrowed);
}

Read<ProjectRequest> ProjectRequest::deserialize(Value&& v) {
  return read_request(v, Source::owned);
}

}  // namespace corvalen
