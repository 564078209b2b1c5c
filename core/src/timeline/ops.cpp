// The twelve timeline edit operations, their JSON reader, and the id scheme of new items.
// Every operation makes all of its tests (values first, then lookups) before its first change.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "corvalen/text.hpp"
#include "corvalen/timeline.hpp"
#include "id_lists.hpp"
#include "overloaded.hpp"
#include "timeline/internal.hpp"

namespace corvalen {

namespace {

using id_lists::index_of;
using id_lists::insert_at;
using id_lists::move_to;
using json::into;
using json::Read;
using json::read_list;
using json::Value;
using timeline_detail::round_to_millisecond;

// A tag's place in this array is its operation's number: tag() looks it up with the index of the
// held Kind alternative, and read_fields switches on the same number. The order must therefore
// match both the alternatives of TimelineOp::Kind and the cases of read_fields.
constexpr std::array<std::string_view, 12> op_tags = {
    "addScene", "updateScene", "moveScene", "removeScene",  "addPart",    "updatePart",
    "movePart", "removePart",  "addOption", "selectOption", "stepOption", "removeOption",
};
// This catches a tag or an alternative added on one side only. It compares counts, so two entries
// in swapped order would still compile and have to be kept right by hand.
static_assert(op_tags.size() == std::variant_size_v<TimelineOp::Kind>);

// Used when addScene gives no duration; it then passes through the same check and rounding as a
// given one.
constexpr double default_scene_duration = 4.0;

// ---- Ids -------------------------------------------------------------------------------------

// The number of "<stem><digits>" (one optional "+" first, leading zeros allowed), if it fits 64
// bits.
std::optional<std::uint64_t> id_number(std::string_view id, std::string_view stem) {
  // An id equal to the stem has no digits left to read, so "part-" gives nothing, while "part-12"
  // with the stem "part-" goes on to read "12".
  if (id.size() <= stem.size() || !id.starts_with(stem)) {
    return std::nullopt;
  }
  return text::unsigned_decimal(id.substr(stem.size()));
}

// ---- Finding ---------------------------------------------------------------------------------

struct PartPlace {
  // Points into the timeline's own scene list, so a place holds only until scenes or parts are
  // inserted, moved or erased. The operations look it up afresh and use it before they change
  // those lists.
  Scene* scene = nullptr;
  std::size_t index = 0;
  // Const applies to the pointer and not to the scene behind it, which is why a const PartPlace
  // still gives a part that can be changed.
  [[nodiscard]] Part& part() const { return scene->parts[index]; }
};

// Searches scene by scene in timeline order and stops at the first match, so callers need only the
// part's id and learn from the result which scene holds it.
std::optional<PartPlace> find_part(Timeline& t, const std::string& id) {
  for (Scene& scene : t.scenes) {
    for (std::size_t i = 0; i < scene.parts.size(); ++i) {
      if (scene.parts[i].id == id) {
        return PartPlace{&scene, i};
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> scene_ids(const Timeline& t) {
  std::vector<std::string> ids;
  ids.reserve(t.scenes.size());
  for (const Scene& scene : t.scenes) {
    ids.push_back(scene.id);
  }
  return ids;
}

// Gathers options from every part of every scene, because next_id must give an option id that is
// new to the whole timeline and not just to one part.
std::vector<std::string> option_ids(const Timeline& t) {
  std::vector<std::string> ids;
  for (const Scene& scene : t.scenes) {
    for (const Part& part : scene.parts) {
      for (const MediaOption& option : part.options) {
        ids.push_back(option.id);
      }
    }
  }
  return ids;
}

// ---- Value tests -----------------------------------------------------------------------------

std::optional<EditError> check_duration(double duration) {
  // This test has to come first: NaN compares false with everything, so it would slip through the
  // minimum test below, as would positive infinity.
  if (!std::isfinite(duration)) {
    return EditError::NotFinite{"duration"};
  }
  // A duration equal to the minimum is accepted. The value tested is the one given, before the
  // caller rounds it to a millisecond.
  if (duration < min_scene_duration) {
    return EditError::TooShort{};
  }
  return std::nullopt;
}

using Result = std::expected<Applied, EditError>;

// ---- The operations --------------------------------------------------------------------------

class Editor {
 public:
  // Holds one overload for each alternative of TimelineOp::Kind, so std::visit in apply_inner
  // stops compiling if an alternative has none. The overloads take the operation by plain
  // reference and may move strings out of it, which leaves it used up afterwards.
  explicit Editor(Timeline& t) : t_(t) {}

  Result operator()(TimelineOp::AddScene& op) {
    const double duration = op.duration.value_or(default_scene_duration);
    if (auto refused = check_duration(duration)) {
      return std::unexpected(std::move(*refused));
    }
    // All part names are tested and kept here before any scene is built, so one unusable name
    // refuses the whole operation with the timeline unchanged.
    std::vector<std::string> names;
    names.reserve(op.parts.size());
    for (const NewPart& p : op.parts) {
      auto name = non_empty(p.name);
      if (!name) {
        return std::unexpected(EditError::PartNeedsName{});
      }
      names.push_back(std::move(*name));
    }
    Scene scene;
    scene.id = next_id("scene", scene_ids(t_));
    // The new parts are not in the timeline yet, so next_id would not see them there. Adding each
    // new id to this local list keeps them apart: if the highest id is "part-4", two new parts
    // become "part-5" and "part-6".
    std::vector<std::string> part_ids = t_.part_ids();
    for (std::size_t i = 0; i < op.parts.size(); ++i) {
      Part part;
      part.id = next_id("part", part_ids);
      part_ids.push_back(part.id);
      part.name = std::move(names[i]);
      part.continues = op.parts[i].continues;
      scene.parts.push_back(std::move(part));
    }
    scene.title = non_empty(op.title);
    scene.script = non_empty(op.script);
    scene.notes = non_empty(op.notes);
    scene.duration = round_to_millisecond(duration);
    // Copied before the scene is moved into the list, since the result still has to report the id.
    std::string id = scene.id;
    insert_at(t_.scenes, op.index, std::move(scene));
    return Applied::scene(std::move(id));
  }

  Result operator()(TimelineOp::UpdateScene& op) {
    if (op.duration) {
      if (auto refused = check_duration(*op.duration)) {
        return std::unexpected(std::move(*refused));
      }
    }
    const auto at = index_of(t_.scenes, op.scene_id);
    if (!at) {
      return std::unexpected(EditError::NoScene{op.scene_id});
    }
    Scene& scene = t_.scenes[*at];
    // Two levels of choice: a text that is not given leaves the field alone, while a given one
    // replaces it with whatever non_empty returns, which can be no value at all.
    if (op.title) {
      scene.title = non_empty(*op.title);
    }
    if (op.script) {
      scene.script = non_empty(*op.script);
    }
    if (op.notes) {
      scene.notes = non_empty(*op.notes);
    }
    if (op.duration) {
      scene.duration = round_to_millisecond(*op.duration);
    }
    return Applied::nothing();
  }

  Result operator()(TimelineOp::MoveScene& op) {
    const auto at = index_of(t_.scenes, op.scene_id);
    if (!at) {
      return std::unexpected(EditError::NoScene{op.scene_id});
    }
    move_to(t_.scenes, *at, op.index);
    return Applied::nothing();
  }

  Result operator()(TimelineOp::RemoveScene& op) {
    const auto at = index_of(t_.scenes, op.scene_id);
    if (!at) {
      return std::unexpected(EditError::NoScene{op.scene_id});
    }
    // The scene's parts and their options go with it, as the scene owns them.
    t_.scenes.erase(t_.scenes.begin() + static_cast<std::ptrdiff_t>(*at));
    return Applied::nothing();
  }

  Result operator()(TimelineOp::AddPart& op) {
    auto name = non_empty(op.name);
    if (!name) {
      return std::unexpected(EditError::PartNeedsName{});
    }
    Part part;
    // Taking the id ahead of the scene lookup is harmless: next_id only computes a value and
    // reserves nothing, so a refusal below leaves no trace.
    part.id = next_id("part", t_.part_ids());
    const auto at = index_of(t_.scenes, op.scene_id);
    if (!at) {
      return std::unexpected(EditError::NoScene{op.scene_id});
    }
    part.name = std::move(*name);
    part.continues = op.continues;
    std::string id = part.id;
    insert_at(t_.scenes[*at].parts, op.index, std::move(part));
    return Applied::part(std::move(id));
  }

  Result operator()(TimelineOp::UpdatePart& op) {
    // Without this test a NaN would fail the comparison with zero further down and silently clear
    // the trim. The error carries the JSON field name, "trimStart", so the message names what the
    // sender wrote.
    if (op.trim_start && !std::isfinite(*op.trim_start)) {
      return std::unexpected(EditError::NotFinite{"trimStart"});
    }
    // Stays empty when no new name was given, which is how the later step knows to keep the old
    // one. A given but unusable name is refused before the part is even looked up.
    std::optional<std::string> name;
    if (op.name) {
      name = non_empty(*op.name);
      if (!name) {
        return std::unexpected(EditError::PartNeedsName{});
      }
    }
    const auto place = find_part(t_, op.part_id);
    if (!place) {
      return std::unexpected(EditError::NoPart{op.part_id});
    }
    Part& part = place->part();
    if (name) {
      part.name = std::move(*name);
    }
    if (op.trim_start) {
      // Zero or a negative number removes the trim, so a part without a trim has no stored value.
      // Leaving trimStart out keeps the present one.
      if (*op.trim_start > 0.0) {
        part.trim_start = round_to_millisecond(*op.trim_start);
      } else {
        part.trim_start.reset();
      }
    }
    if (op.continues) {
      part.continues = *op.continues;
    }
    return Applied::nothing();
  }

  Result operator()(TimelineOp::MovePart& op) {
    const auto place = find_part(t_, op.part_id);
    if (!place) {
      return std::unexpected(EditError::NoPart{op.part_id});
    }
    // The move stays inside the scene that holds the part; the index counts positions in that
    // scene's list.
    move_to(place->scene->parts, place->index, op.index);
    return Applied::nothing();
  }

  Result operator()(TimelineOp::RemovePart& op) {
    const auto place = find_part(t_, op.part_id);
    if (!place) {
      return std::unexpected(EditError::NoPart{op.part_id});
    }
    // Erases by id and not by the index found, so every part of that scene bearing the id goes.
    // The place's index must not be used after this.
    std::erase_if(place->scene->parts, [&](const Part& p) { return p.id == op.part_id; });
    return Applied::nothing();
  }

  Result operator()(TimelineOp::AddOption& op) {
    MediaOption option;
    option.id = next_id("option", option_ids(t_));
    const auto place = find_part(t_, op.part_id);
    if (!place) {
      return std::unexpected(EditError::NoPart{op.part_id});
    }
    Part& part = place->part();
    option.path = std::move(op.option.path);
    option.label = non_empty(op.option.label);
    option.prompt = non_empty(op.option.prompt);
    option.model = non_empty(op.option.model);
    // The first option added to a part without a selection becomes the selected one even when
    // select is false. Otherwise an existing selection stays unless select asks for the new
    // option.
    if (op.select || !part.selected_option_id) {
      part.selected_option_id = option.id;
    }
    std::string id = option.id;
    part.options.push_back(std::move(option));
    return Applied::option(std::move(id));
  }

  Result operator()(TimelineOp::SelectOption& op) {
    const auto place = find_part(t_, op.part_id);
    if (!place) {
      return std::unexpected(EditError::NoPart{op.part_id});
    }
    Part& part = place->part();
    // The option must belong to this very part; an id from another part is refused. This keeps the
    // selection pointing into the part's own list.
    if (!index_of(part.options, op.option_id)) {
      return std::unexpected(EditError::NoOption{op.part_id, op.option_id});
    }
    part.selected_option_id = op.option_id;
    return Applied::option(op.option_id);
  }

  Result operator()(TimelineOp::StepOption& op) {
    const auto place = find_part(t_, op.part_id);
    if (!place) {
      return std::unexpected(EditError::NoPart{op.part_id});
    }
    Part& part = place->part();
    // Needed before the remainder below, which would otherwise divide by zero.
    if (part.options.empty()) {
      return std::unexpected(EditError::NoOptions{op.part_id});
    }
    // With no selection, or one whose id is not in the list, stepping starts from the first
    // option, so a delta of 1 then selects the second when there is one.
    std::size_t current = 0;
    if (part.selected_option_id) {
      current = index_of(part.options, *part.selected_option_id).value_or(0);
    }
    // Signed arithmetic throughout: a negative delta must wrap to the end, never through an
    // unsigned conversion.
    const auto count = static_cast<std::int64_t>(part.options.size());
    // The sum is made in 64 bits, so a 32-bit delta cannot overflow it. The remainder keeps the
    // sign of the sum: with three options, the first selected and a delta of -4, it is -1, and
    // adding the count gives 2, the last option. A delta of 4 gives 1.
    std::int64_t position = (static_cast<std::int64_t>(current) + op.delta) % count;
    if (position < 0) {
      position += count;
    }
    part.selected_option_id = part.options[static_cast<std::size_t>(position)].id;
    return Applied::option(*part.selected_option_id);
  }

  Result operator()(TimelineOp::RemoveOption& op) {
    const auto place = find_part(t_, op.part_id);
    if (!place) {
      return std::unexpected(EditError::NoPart{op.part_id});
    }
    Part& part = place->part();
    const auto at = index_of(part.options, op.option_id);
    if (!at) {
      return std::unexpected(EditError::NoOption{op.part_id, op.option_id});
    }
    part.options.erase(part.options.begin() + static_cast<std::ptrdiff_t>(*at));
    // Only the loss of the selected option changes the selection. The comparison uses the id held
    // by the operation, which outlives the erased option.
    if (part.selected_option_id == op.option_id) {
      if (part.options.empty()) {
        part.selected_option_id.reset();
      } else {
        // After the erase, the old index holds the option that followed, so that one is selected;
        // if the last was removed, the new last is taken. From a, b, c, removing b selects c
        // (index 1), and removing c selects b (the smaller of 2 and 1).
        part.selected_option_id = part.options[std::min(*at, part.options.size() - 1)].id;
      }
    }
    return Applied::nothing();
  }

 private:
  // Not owned: the editor is a temporary made for a single visit and changes the caller's timeline
  // in place.
  Timeline& t_;
};

// ---- JSON reading ----------------------------------------------------------------------------

Read<TimelineOp> read_fields(const json::Object& o, std::size_t tag) {
  switch (tag) {
    case 0: {
      TimelineOp::AddScene op;
      const std::array fields = {
          into("index", false, op.index, json::read_optional_u64),
          into("title", false, op.title, json::read_optional_string),
          into("script", false, op.script, json::read_optional_string),
          into("notes", false, op.notes, json::read_optional_string),
          into("duration", false, op.duration, json::read_optional_f64),
          into("parts", false, op.parts,
               [](const Value& v) { return read_list<NewPart>(v, NewPart::deserialize); }),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 1: {
      TimelineOp::UpdateScene op;
      const std::array fields = {
          into("sceneId", true, op.scene_id, json::read_string),
          into("title", false, op.title, json::read_optional_string),
          into("script", false, op.script, json::read_optional_string),
          into("notes", false, op.notes, json::read_optional_string),
          into("duration", false, op.duration, json::read_optional_f64),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 2: {
      TimelineOp::MoveScene op;
      const std::array fields = {
          into("sceneId", true, op.scene_id, json::read_string),
          into("index", true, op.index, json::read_u64),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 3: {
      TimelineOp::RemoveScene op;
      const std::array fields = {into("sceneId", true, op.scene_id, json::read_string)};
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 4: {
      TimelineOp::AddPart op;
      const std::array fields = {
          into("sceneId", true, op.scene_id, json::read_string),
          into("name", true, op.name, json::read_string),
          into("index", false, op.index, json::read_optional_u64),
          into("continues", false, op.continues, json::read_bool),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 5: {
      TimelineOp::UpdatePart op;
      const std::array fields = {
          into("partId", true, op.part_id, json::read_string),
          into("name", false, op.name, json::read_optional_string),
          into("trimStart", false, op.trim_start, json::read_optional_f64),
          into("continues", false, op.continues, json::read_optional_bool),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 6: {
      TimelineOp::MovePart op;
      const std::array fields = {
          into("partId", true, op.part_id, json::read_string),
          into("index", true, op.index, json::read_u64),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 7: {
      TimelineOp::RemovePart op;
      const std::array fields = {into("partId", true, op.part_id, json::read_string)};
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 8: {
      TimelineOp::AddOption op;
      const std::array fields = {
          into("partId", true, op.part_id, json::read_string),
          into("option", true, op.option, NewOption::deserialize),
          into("select", false, op.select, json::read_bool),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 9: {
      TimelineOp::SelectOption op;
      const std::array fields = {
          into("partId", true, op.part_id, json::read_string),
          into("optionId", true, op.option_id, json::read_string),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    case 10: {
      TimelineOp::StepOption op;
      const std::array fields = {
          into("partId", true, op.part_id, json::read_string),
          into("delta", true, op.delta, json::read_i32),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
    // Stands for index 11, "removeOption". A tag appended to op_tags without a case of its own
    // would also land here and be read as this operation.
    default: {
      TimelineOp::RemoveOption op;
      const std::array fields = {
          into("partId", true, op.part_id, json::read_string),
          into("optionId", true, op.option_id, json::read_string),
      };
      return json::read_as<TimelineOp>(o, fields, op, nullptr, json::Duplicates::refuse);
    }
  }
}

}  // namespace

// Gives one more than the largest number in use and does not fill gaps: "scene-2" and "scene-7"
// lead to "scene-8". Ids of another form are ignored. Only the ids passed in count, so once the
// highest one has been removed, its number can be given again.
std::string next_id(std::string_view prefix, std::span<const std::string> in_use) {
  const std::string stem = fmt::format("{}-", prefix);
  std::vector<std::uint64_t> numbers;
  for (const std::string& id : in_use) {
    if (auto n = id_number(id, stem)) {
      numbers.push_back(*n);
    }
  }
  if (numbers.empty()) {
    return fmt::format("{}1", stem);
  }
  const std::uint64_t largest = *std::max_element(numbers.begin(), numbers.end());
  // Adding one to the largest 64-bit value would wrap round to zero, so that case is handled
  // separately below.
  if (largest < std::numeric_limits<std::uint64_t>::max()) {
    return fmt::format("{}{}", stem, largest + 1);
  }
  // The count cannot go past the largest number, and repeating it would hand out an id in use:
  // take the smallest number that no id holds instead.
  std::sort(numbers.begin(), numbers.end());
  // Walks the sorted numbers and moves up past each one that matches. Zeros and repeats are
  // smaller than the candidate and are passed over; the first larger number proves a gap. With 1,
  // 2, 2, 4 and the maximum, the candidate reaches 3 and stops at 4.
  std::uint64_t candidate = 1;
  for (std::uint64_t n : numbers) {
    if (n == candidate) {
      ++candidate;
    } else if (n > candidate) {
      break;
    }
  }
  return fmt::format("{}{}", stem, candidate);
}

std::expected<Applied, EditError> Timeline::apply_inner(TimelineOp op) {
  // Kept in a named variable because Editor's overloads take modifiable references, which a
  // temporary variant passed to std::visit would not bind to.
  TimelineOp::Kind kind = std::move(op).kind();
  return std::visit(Editor(*this), kind);
}

std::string_view TimelineOp::tag() const {
  return op_tags[kind_.index()];
}

// The span views an array with static storage, so it stays valid for the whole run.
std::span<const std::string_view> TimelineOp::tags() {
  return op_tags;
}

Read<TimelineOp> TimelineOp::deserialize(const Value& v) {
  return json::read_tagged<TimelineOp>(v, "enum TimelineOp", "op", op_tags, read_fields);
}

// Reads one entry of addScene's "parts". Whether the name can be used is decided later, when
// Editor applies the operation.
Read<NewPart> NewPart::deserialize(const Value& v) {
  NewPart part;
  const std::array fields = {
      into("name", true, part.name, json::read_string),
      into("continues", false, part.continues, json::read_bool),
  };
  return json::read_as<NewPart>(v, "struct NewPart", fields, part, nullptr,
                                json::Duplicates::refuse);
}

// Only the path is marked as required. Editor takes it over as read, while label, prompt and model
// pass through non_empty first.
Read<NewOption> NewOption::deserialize(const Value& v) {
  NewOption option;
  const std::array fields = {
      into("path", true, option.path, json::read_string),
      into("label", false, option.label, json::read_optional_string),
      into("prompt", false, option.prompt, json::read_optional_string),
      into("model", false, option.model, json::read_optional_string),
  };
  return json::read_as<NewOption>(v, "struct NewOption", fields, option, nullptr,
                                  json::Duplicates::refuse);
}

std::string_view Applied::kind_name() const {
  switch (kind) {
    case Kind::scene:
      return "scene";
    case Kind::part:
      return "part";
    case Kind::option:
      return "option";
    case Kind::nothing:
      break;
  }
  // Placed after the switch so that the function returns a name for any value of kind.
  return "nothing";
}

Value Applied::serialize() const {
  json::Object o;
  o.set("kind", Value(kind_name()));
  // An operation that made or selected nothing has no id to report, so it gives only
  // {"kind":"nothing"}, while a new scene gives both "kind" and "id".
  if (kind != Kind::nothing) {
    o.set("id", Value(id));
  }
  return Value(std::move(o));
}

std::string EditError::message() const {
  // Each error alternative needs a lambda here, or the visit does not compile.
  return std::visit(
      Overloaded{
          [](const NoScene& k) {
            return fmt::format("there is no scene \"{}\" in this timeline", k.scene_id);
          },
          [](const NoPart& k) {
            return fmt::format("there is no part \"{}\" in this timeline", k.part_id);
          },
          [](const NoOption& k) {
            return fmt::format("part \"{}\" has no option \"{}\"", k.part_id, k.option_id);
          },
          [](const TooShort&) {
            return fmt::format("a scene must last at least {} seconds",
                               json::format_f64(min_scene_duration));
          },
          [](const NotFinite& k) { return fmt::format("{} must be a finite number", k.field); },
          [](const NoOptions& k) {
            return fmt::format("part \"{}\" has no options to choose between", k.part_id);
          },
          [](const PartNeedsName&) {
            return std::string("a part needs a name, such as \"Visuals\" or \"Narration\"");
          },
      },
      kind_);
}

}  // namespace corvalen
