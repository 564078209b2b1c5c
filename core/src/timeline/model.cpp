/*
 * Reads, writes, compares and normalises timelines in the current file format. `Timeline::parse`
 * goes through `from_value`, which picks a converter by version and normalises what comes back.
 * Writing goes through `write_head`, `write_scene` and `write_tail`, both for a plain text and for
 * `write_file`, which also records where each scene lies and whether the text reads back.
 * `reread_scenes` relies on those two records to parse just the scenes that changed. Scenes and
 * parts are shared between copies of a timeline, so code here asks for an editable one only when
 * it must change it.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "corvalen/timeline.hpp"
#include "overloaded.hpp"
#include "timeline/internal.hpp"

namespace corvalen {

namespace {

using json::into;
using json::Read;
using json::read_list;
using json::Value;

// Members outside the table go to `part.kept`, from where `write_part` writes them again, so data
// this program does not know survives a load and a save.
Read<Part> read_part(const Value& v) {
  Part part;
  const std::array fields = {
      into("id", true, part.id, json::read_string),
      into("name", true, part.name, json::read_string),
      into("options", false, part.options, timeline_detail::read_media_options),
      into("selectedOptionId", false, part.selected_option_id, json::read_optional_string),
      into("trimStart", false, part.trim_start, json::read_optional_f64),
      into("continues", false, part.continues, json::read_bool),
  };
  return json::read_as<Part>(v, "struct Part", fields, part, &part.kept,
                             json::Duplicates::keep_last);
}

Read<Scene> read_scene(const Value& v) {
  Scene scene;
  const std::array fields = {
      into("id", true, scene.id, json::read_string),
      into("title", false, scene.title, json::read_optional_string),
      into("script", false, scene.script, json::read_optional_string),
      into("notes", false, scene.notes, json::read_optional_string),
      into("duration", true, scene.duration, json::read_f64),
      into("parts", false, scene.parts,
           [](const Value& parts) { return read_list<Part>(parts, read_part); }),
  };
  return json::read_as<Scene>(v, "struct Scene", fields, scene, &scene.kept,
                              json::Duplicates::keep_last);
}

// Also reads converted version-3 files, whose version number is still 3 here; `normalize` sets it
// to 4 afterwards.
Read<Timeline> read_timeline(const Value& v) {
  Timeline timeline;
  const std::array fields = {
      into("type", true, timeline.type, json::read_string),
      into("version", true, timeline.version, json::read_u32),
      into("id", true, timeline.id, json::read_string),
      into("scenes", false, timeline.scenes,
           [](const Value& scenes) { return read_list<Scene>(scenes, read_scene); }),
  };
  return json::read_as<Timeline>(v, "struct Timeline", fields, timeline, &timeline.kept,
                                 json::Duplicates::keep_last);
}

// The keys each record writes itself. A kept member of the same name (only a converted
// version-2 file can carry one) would write the key twice, so the record's own field wins.
constexpr std::array<std::string_view, 4> timeline_keys = {"type", "version", "id", "scenes"};
// Each list must name the same keys as the record's reading table and its writer. A field missing
// here could be written twice, once by the record and once from its kept members.
constexpr std::array<std::string_view, 6> scene_keys = {"id",    "title",    "script",
                                                        "notes", "duration", "parts"};
constexpr std::array<std::string_view, 6> part_keys = {
    "id", "name", "options", "selectedOptionId", "trimStart", "continues"};
constexpr std::array<std::string_view, 5> option_keys = {"id", "path", "label", "prompt", "model"};

// An absent text leaves the key out instead of writing null, while a text that is present but
// empty is still written.
void write_optional(json::PrettyWriter& w, std::string_view key,
                    const std::optional<std::string>& s) {
  if (s) {
    w.key(key).string(*s);
  }
}

void write_option(json::PrettyWriter& w, const MediaOption& option) {
  w.begin_object();
  w.key("id").string(option.id);
  w.key("path").string(option.path);
  write_optional(w, "label", option.label);
  write_optional(w, "prompt", option.prompt);
  write_optional(w, "model", option.model);
  w.members(option.kept, option_keys);
  w.end_object();
}

void write_part(json::PrettyWriter& w, const Part& part) {
  w.begin_object();
  w.key("id").string(part.id);
  w.key("name").string(part.name);
  w.key("options").begin_array();
  for (const MediaOption& option : part.options) {
    write_option(w, option);
  }
  w.end_array();
  write_optional(w, "selectedOptionId", part.selected_option_id);
  if (part.trim_start) {
    w.key("trimStart").f64(*part.trim_start);
  }
  // Written only when true; the reader does not require the key.
  if (part.continues) {
    w.key("continues").boolean(true);
  }
  w.members(part.kept, part_keys);
  w.end_object();
}

// Answers where the scene's object lies in the writer's text.
timeline_detail::Span write_scene(json::PrettyWriter& w, const Scene& scene) {
  w.begin_object();
  // Taken after the brace is written and stepped back over it, so whatever the writer puts before
  // the brace stays outside the span.
  const std::size_t begin = w.size() - 1;
  w.key("id").string(scene.id);
  write_optional(w, "title", scene.title);
  write_optional(w, "script", scene.script);
  write_optional(w, "notes", scene.notes);
  w.key("duration").f64(scene.duration);
  w.key("parts").begin_array();
  for (const Part& part : scene.parts) {
    write_part(w, part);
  }
  w.end_array();
  w.members(scene.kept, scene_keys);
  w.end_object();
  return {begin, w.size()};
}

// The members before the scenes, and the scene list opened.
void write_head(json::PrettyWriter& w, const Timeline& timeline) {
  // Leaves the top-level object and the scene list open. Scenes must follow directly, and
  // `write_tail` must close both.
  w.begin_object();
  w.key("type").string(timeline.type);
  w.key("version").u64(timeline.version);
  w.key("id").string(timeline.id);
  w.key("scenes").begin_array();
}

// The scene list closed, the kept members and the final newline.
std::string write_tail(json::PrettyWriter& w, const Timeline& timeline) {
  w.end_array();
  w.members(timeline.kept, timeline_keys);
  w.end_object();
  std::string text = w.take();
  text += '\n';
  return text;
}

// JSON has no infinity or NaN, so the value form holds null in their place.
Value number(double d) {
  return std::isfinite(d) ? Value(d) : Value(nullptr);
}

void set_optional(json::Object& o, std::string key, const std::optional<std::string>& s) {
  if (s) {
    o.set(std::move(key), Value(*s));
  }
}

// The value forms hold exactly the file's members: kept ones that the record writes itself are
// left out, as in the file.
Value option_value(const MediaOption& option) {
  // The kept members are filtered first and the record's own fields are set afterwards, so the two
  // cannot collide.
  json::Object o = json::without(option.kept, option_keys);
  o.set("id", Value(option.id));
  o.set("path", Value(option.path));
  set_optional(o, "label", option.label);
  set_optional(o, "prompt", option.prompt);
  set_optional(o, "model", option.model);
  return Value(std::move(o));
}

Value scene_value(const Scene& scene) {
  json::Object o = json::without(scene.kept, scene_keys);
  o.set("id", Value(scene.id));
  set_optional(o, "title", scene.title);
  set_optional(o, "script", scene.script);
  set_optional(o, "notes", scene.notes);
  o.set("duration", number(scene.duration));
  json::Array parts;
  parts.reserve(scene.parts.size());
  for (const Part& part : scene.parts) {
    parts.push_back(part.serialize());
  }
  o.set("parts", Value(std::move(parts)));
  return Value(std::move(o));
}

// Record objects' depths in the file (the top-level object is 1), as the reader counts them for
// its nesting limit.
constexpr std::size_t timeline_depth = 1;
// The lists between the records count as levels too: scenes lie at 2, a scene at 3, its parts at
// 4, a part at 5, its options at 6 and an option at 7.
constexpr std::size_t scene_depth = 3;
constexpr std::size_t part_depth = 5;
constexpr std::size_t option_depth = 7;

bool text_reads_back(const std::optional<std::string>& s) {
  return !s || text::is_utf8(*s);
}

// `depth` is the depth that `v` has when it is an array or an object.
bool value_reads_back(const Value& v, std::size_t depth) {
  // Numbers must be finite and texts valid UTF-8; the kinds not listed have nothing that could be
  // lost. The depth is tested before the members are visited, so the recursion itself stops at the
  // limit.
  switch (v.kind()) {
    case json::Kind::floating:
      return std::isfinite(*v.if_f64());
    case json::Kind::string:
      return text::is_utf8(*v.if_string());
    case json::Kind::array:
      return depth <= json::max_depth &&
             std::all_of(v.if_array()->begin(), v.if_array()->end(),
                         [&](const Value& item) { return value_reads_back(item, depth + 1); });
    case json::Kind::object:
      return depth <= json::max_depth &&
             std::all_of(v.if_object()->begin(), v.if_object()->end(), [&](const json::Member& m) {
               return text::is_utf8(m.key) && value_reads_back(m.value, depth + 1);
             });
    default:
      return true;
  }
}

// Whether `v`, an array or object at `depth` when it is one, stays within the reader's nesting
// limit; the reader guarantees everything else of what it read.
bool nested_within_limit(const Value& v, std::size_t depth) {
  // Cheaper than `value_reads_back`, because the texts and numbers of a parsed value need no
  // second look.
  if (const json::Array* array = v.if_array()) {
    return depth <= json::max_depth &&
           std::all_of(array->begin(), array->end(),
                       [&](const Value& item) { return nested_within_limit(item, depth + 1); });
  }
  if (const json::Object* object = v.if_object()) {
    return depth <= json::max_depth &&
           std::all_of(object->begin(), object->end(), [&](const json::Member& m) {
             return nested_within_limit(m.value, depth + 1);
           });
  }
  return true;
}

// `depth` is that of the record, so the values of its members lie one level deeper. A member named
// like one of the record's own fields fails, because the writer leaves it out and reading could
// not bring it back.
bool kept_reads_back(const json::Object& kept, std::span<const std::string_view> own_keys,
                     std::size_t depth) {
  return std::all_of(kept.begin(), kept.end(), [&](const json::Member& m) {
    return std::find(own_keys.begin(), own_keys.end(), m.key) == own_keys.end() &&
           text::is_utf8(m.key) && value_reads_back(m.value, depth + 1);
  });
}

bool option_reads_back(const MediaOption& option) {
  return text::is_utf8(option.id) && text::is_utf8(option.path) && text_reads_back(option.label) &&
         text_reads_back(option.prompt) && text_reads_back(option.model) &&
         kept_reads_back(option.kept, option_keys, option_depth);
}

bool names_an_option(const Part& part) {
  return part.selected_option_id &&
         std::any_of(part.options.begin(), part.options.end(),
                     [&](const MediaOption& o) { return o.id == *part.selected_option_id; });
}

// Normalised: the selection names an option, or is absent when there is none.
bool selection_is_normal(const Part& part) {
  // A part with options but no selection is not normal either; `normalize` then selects the first
  // option.
  return part.options.empty() ? !part.selected_option_id : names_an_option(part);
}

// An unnormalised selection fails because `from_value` normalises what it reads, so the timeline
// read back would differ from the one written.
bool part_reads_back(const Part& part) {
  return selection_is_normal(part) && text::is_utf8(part.id) && text::is_utf8(part.name) &&
         (!part.trim_start || std::isfinite(*part.trim_start)) &&
         std::all_of(part.options.begin(), part.options.end(), option_reads_back) &&
         kept_reads_back(part.kept, part_keys, part_depth);
}

// Tests the scene's own content only. The members around the scene list are tested in
// `write_file`.
bool scene_reads_back(const Scene& scene) {
  return text::is_utf8(scene.id) && text_reads_back(scene.title) && text_reads_back(scene.script) &&
         text_reads_back(scene.notes) && std::isfinite(scene.duration) &&
         std::all_of(scene.parts.begin(), scene.parts.end(), part_reads_back) &&
         kept_reads_back(scene.kept, scene_keys, scene_depth);
}

// Whether numbers that compare equal are also written alike: `==` takes 0.0 and -0.0 for one
// number, the text does not.
bool signs_agree(double a, double b) {
  return std::signbit(a) == std::signbit(b);
}

// For values already known to be equal.
bool signs_agree(const Value& a, const Value& b) {
  // The kind and length of `a` decide how `b` is read: its pointers are followed unchecked and the
  // three-iterator `std::equal` does not look at its end. Values that differ must not be passed
  // in.
  switch (a.kind()) {
    case json::Kind::floating:
      return signs_agree(*a.if_f64(), *b.if_f64());
    case json::Kind::array:
      return std::equal(a.if_array()->begin(), a.if_array()->end(), b.if_array()->begin(),
                        [](const Value& x, const Value& y) { return signs_agree(x, y); });
    case json::Kind::object:
      return std::equal(a.if_object()->begin(), a.if_object()->end(), b.if_object()->begin(),
                        [](const json::Member& x, const json::Member& y) {
                          return signs_agree(x.value, y.value);
                        });
    default:
      return true;
  }
}

// Keys are not compared, since the objects are already known to be equal.
bool signs_agree(const json::Object& a, const json::Object& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(),
      [](const json::Member& x, const json::Member& y) { return signs_agree(x.value, y.value); });
}

// Whether two scenes have the same text in a file: equal in every field (so a field added to the
// record is never missed), and every number of the same sign.
bool written_alike(const Scene& a, const Scene& b) {
  // One shared scene needs no comparison. This also covers a scene with a NaN length, which would
  // not compare equal even to itself.
  if (&a == &b) {
    return true;
  }
  // The equality test must come first: everything below takes for granted that both sides have the
  // same number of parts and options, and the same optional fields set.
  if (a != b || !signs_agree(a.duration, b.duration) || !signs_agree(a.kept, b.kept)) {
    return false;
  }
  for (std::size_t p = 0; p < a.parts.size(); ++p) {
    // A part held in common by both scenes is the same object, so its numbers need no look. After
    // a small edit this skips most of the work.
    if (a.parts.shares(p, b.parts, p)) {
      continue;
    }
    const Part& x = a.parts[p];
    const Part& y = b.parts[p];
    // `y.trim_start` is followed unchecked: the scenes are equal, so it is set whenever
    // `x.trim_start` is.
    if ((x.trim_start && !signs_agree(*x.trim_start, *y.trim_start)) ||
        !signs_agree(x.kept, y.kept)) {
      return false;
    }
    for (std::size_t o = 0; o < x.options.size(); ++o) {
      if (!signs_agree(x.options[o].kept, y.options[o].kept)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

namespace timeline_detail {

Read<MediaOption> read_media_option(const Value& v) {
  MediaOption option;
  const std::array fields = {
      into("id", true, option.id, json::read_string),
      into("path", true, option.path, json::read_string),
      into("label", false, option.label, json::read_optional_string),
      into("prompt", false, option.prompt, json::read_optional_string),
      into("model", false, option.model, json::read_optional_string),
  };
  return json::read_as<MediaOption>(v, "struct MediaOption", fields, option, &option.kept,
                                    json::Duplicates::keep_last);
}

Read<std::vector<MediaOption>> read_media_options(const Value& v) {
  return read_list<MediaOption>(v, read_media_option);
}

FileText write_file(const Timeline& timeline, const Timeline* before, const FileText* before_file) {
  // Copying needs an earlier text that reads back and has one span for each scene of `before`;
  // otherwise every scene is written anew.
  const bool reuse = before != nullptr && before_file != nullptr && before_file->reads_back &&
                     before_file->scenes.size() == before->scenes.size();
  FileText file;
  // Starts with what lies outside the scenes; the loop below then adds the verdict on each scene
  // that is newly written.
  file.reads_back = timeline.type == "timeline" && timeline.version == 4 &&
                    text::is_utf8(timeline.id) &&
                    kept_reads_back(timeline.kept, timeline_keys, timeline_depth);
  file.scenes.reserve(timeline.scenes.size());
  json::PrettyWriter w;
  if (reuse) {
    // The extra eighth leaves room for an edit that makes the text longer, so the buffer seldom
    // has to be moved.
    w.reserve(before_file->text.size() + before_file->text.size() / 8);
  }
  write_head(w, timeline);
  // Where `before`'s scenes lie in it, by identity; made only when a scene has moved.
  std::unordered_map<const Scene*, std::size_t> earlier;
  // Finds the scene of `before` whose text can be copied, first at the same index and then
  // anywhere by address. If a scene is inserted at the front, the old scene 0 now stands at index
  // 1, differs from `before`'s scene 1 and is found at 0 through the map. Must not be called
  // unless `reuse` holds, as it follows `before` unchecked.
  const auto reusable = [&](std::size_t i) -> std::optional<std::size_t> {
    const Scene& scene = timeline.scenes[i];
    if (i < before->scenes.size() && written_alike(scene, before->scenes[i])) {
      return i;
    }
    if (earlier.empty()) {
      for (std::size_t j = 0; j < before->scenes.size(); ++j) {
        // A scene that stands in `before` twice keeps its first index; either copy has the same
        // text.
        earlier.emplace(&before->scenes[j], j);
      }
    }
    const auto found = earlier.find(&scene);
    return found != earlier.end() ? std::optional(found->second) : std::nullopt;
  };
  for (std::size_t i = 0; i < timeline.scenes.size(); ++i) {
    if (const auto from = reuse ? reusable(i) : std::nullopt) {
      // Read back already: the earlier text gives back the earlier timeline.
      const Span span = before_file->scenes[*from];
      w.raw(std::string_view(before_file->text).substr(span.begin, span.end - span.begin));
      // Counted back from the end, because the writer may put a separator before the copied
      // object. The new span thus covers the object alone, as one from `write_scene` does.
      file.scenes.push_back({w.size() - (span.end - span.begin), w.size()});
      continue;
    }
    const Scene& scene = timeline.scenes[i];
    file.scenes.push_back(write_scene(w, scene));
    // Once one part of the file fails, later scenes are still written but no longer tested.
    file.reads_back = file.reads_back && scene_reads_back(scene);
  }
  // The tail is only appended, so the spans recorded above stay correct.
  file.text = write_tail(w, timeline);
  return file;
}

// Pairs scenes by id, at the same index if possible. A scene that differs in anything stays
// entirely the one just read, parts included.
void share_unchanged(Timeline& read, const Timeline& earlier) {
  // The keys are views of the ids in `earlier`, which must not change while the map is in use. It
  // is filled only when an id is not found at its own index.
  std::unordered_map<std::string_view, std::size_t> by_id;
  const auto same_id = [&](std::size_t i) -> std::optional<std::size_t> {
    const std::string& id = read.scenes[i].id;
    if (i < earlier.scenes.size() && earlier.scenes[i].id == id) {
      return i;
    }
    if (by_id.empty()) {
      // The first scene of an id is the one edits find.
      for (std::size_t j = earlier.scenes.size(); j-- > 0;) {
        // Walking backwards and overwriting leaves the lowest index for an id that occurs more
        // than once.
        by_id.insert_or_assign(earlier.scenes[j].id, j);
      }
    }
    const auto found = by_id.find(id);
    return found != by_id.end() ? std::optional(found->second) : std::nullopt;
  };
  for (std::size_t i = 0; i < read.scenes.size(); ++i) {
    if (const auto j = same_id(i); j && written_alike(read.scenes[i], earlier.scenes[*j])) {
      read.scenes.share(i, earlier.scenes, *j);
    }
  }
}

std::optional<Timeline> reread_scenes(const Timeline& earlier, const FileText& earlier_file,
                                      std::string_view text) {
  const std::string_view before = earlier_file.text;
  const std::vector<Span>& spans = earlier_file.scenes;
  // A text that does not read back says nothing certain about `earlier`, and a different number of
  // spans could not be matched to its scenes.
  if (!earlier_file.reads_back || spans.size() != earlier.scenes.size()) {
    return std::nullopt;
  }
  // Bounds the comparison from the front, so neither text is read past its end.
  const std::size_t shorter = std::min(before.size(), text.size());
  const auto head = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(shorter),
                    text.begin())
          .first -
      before.begin());
  // The common ending may not reach into the common beginning. For "aa" changed to "aaa" the head
  // is 2 and the tail 0; without the limit the tail would also be 2, and together they would be
  // longer than either text.
  const auto tail = static_cast<std::size_t>(
      std::mismatch(before.rbegin(), before.rbegin() + static_cast<std::ptrdiff_t>(shorter - head),
                    text.rbegin())
          .first -
      before.rbegin());
  // The scenes whose objects hold every byte that differs: from the first that ends after the
  // first difference to the last that begins before the last one.
  const auto first =
      std::find_if(spans.begin(), spans.end(), [&](const Span& span) { return span.end >= head; });
  // A difference right at a scene's edge counts as inside it, so a scene added directly after
  // another is caught as well.
  const auto last = std::find_if(spans.rbegin(), spans.rend(), [&](const Span& span) {
    return span.begin <= before.size() - tail;
  });
  // The change reaches outside the scene objects, for example into the timeline's id or the space
  // between two scenes. Two identical texts end here too, as no scene reaches the end of the file.
  if (first == spans.end() || last == spans.rend() || first->begin > head ||
      last->end < before.size() - tail) {
    return std::nullopt;
  }
  // With scenes at [20, 50) and [53, 80) in 90 bytes and only byte 60 changed, the head is 60 and
  // the tail 29. The second scene is both first and last, so `from` is 53, `after` is 10, and 27
  // bytes of the new text are parsed.
  const std::size_t from = first->begin;
  const std::size_t after = before.size() - last->end;  // bytes after them, unchanged
  // Everything around them is unchanged, so the new text is a whole file exactly when what
  // stands in their place is a list of one or more JSON values, and the scenes in the file are
  // those values. Read as an array, they sit a level higher than in the file, where the
  // nesting limit counts them.
  std::string list = "[";
  // The length cannot wrap: `from` is at most the head, `after` at most the tail, and both
  // together fit in the shorter text.
  list.append(text.substr(from, text.size() - after - from));
  list += ']';
  auto value = json::parse(list);
  // An empty list is refused, so removing the last remaining scene leads to a full parse. The list
  // is checked as level 2, where the scene list stands in a file.
  if (!value || value->if_array() == nullptr || value->if_array()->empty() ||
      !nested_within_limit(*value, scene_depth - 1)) {
    return std::nullopt;
  }
  auto read = read_list<Scene>(*value, read_scene);
  // The error is dropped on purpose: the full parse that follows reports it in terms of the whole
  // file.
  if (!read) {
    return std::nullopt;
  }
  const auto begin = static_cast<std::size_t>(first - spans.begin());
  // The base of a reverse iterator points one past its element, which makes this the exclusive end
  // that `replace` is given.
  const auto end = static_cast<std::size_t>(last.base() - spans.begin());
  // The copy shares its scenes with `earlier`. The run is replaced by however many scenes were
  // read, so scenes can be split, added or removed inside it.
  Timeline timeline = earlier;
  timeline.scenes.replace(begin, end, std::move(*read));
  // The new scenes may hold a selection that names no option. The others are normal already, since
  // the earlier text reads back, and so stay shared.
  timeline.normalize();
  return timeline;
}

}  // namespace timeline_detail

// `std::visit` needs a case for every kind of error, so a kind added without a message does not
// compile.
std::string ParseError::message() const {
  return std::visit(
      Overloaded{
          [](const Unreadable& k) {
            return fmt::format("the timeline file cannot be read: {}", k.reason);
          },
          [](const NotTimeline&) {
            return std::string("this folder's metadata.json is not a timeline");
          },
          [](const TooOld&) {
            return std::string(
                "this timeline was made in Corvalen Old; its entries point at clips, not files, "
                "so it opens there");
          },
          [](const TooNew& k) {
            return fmt::format("this timeline was written by a newer Corvalen (version {})",
                               k.version);
          },
      },
      kind_);
}

// Text that is not JSON is reported as unreadable; all questions about its content are left to
// `from_value`.
std::expected<Timeline, ParseError> Timeline::parse(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(ParseError::Unreadable{std::move(value.error())});
  }
  return timeline_detail::from_value(std::move(*value));
}

std::expected<Timeline, ParseError> timeline_detail::from_value(json::Value value) {
  const json::Object* root = value.if_object();
  const Value* type = root != nullptr ? root->find("type") : nullptr;
  // Asked before the version, so that a JSON file of another sort is reported as no timeline and
  // not as one that is too old.
  if (type == nullptr || type->if_string() == nullptr || *type->if_string() != "timeline") {
    return std::unexpected(ParseError::NotTimeline{});
  }
  const Value* version_value = root->find("version");
  const std::uint64_t* version = version_value != nullptr ? version_value->if_u64() : nullptr;
  // A version that is missing or not an unsigned whole number is treated like 0 or 1.
  if (version == nullptr || *version < 2) {
    return std::unexpected(ParseError::TooOld{});
  }
  // Refused before anything else is read, since a newer format could hold things this reader would
  // misread.
  if (*version > 4) {
    return std::unexpected(ParseError::TooNew{*version});
  }
  Timeline timeline;
  if (*version == 2) {
    auto converted = from_lanes(value);
    if (!converted) {
      return std::unexpected(std::move(converted.error()));
    }
    timeline = std::move(*converted);
  } else {
    if (*version == 3) {
      // `root`, `type` and `version` point into the value that is moved here and must not be used
      // from this line on.
      value = named_parts(std::move(value));
    }
    auto read = read_timeline(value);
    if (!read) {
      return std::unexpected(ParseError::Unreadable{std::move(read.error())});
    }
    timeline = std::move(*read);
  }
  // Needed on every path: it makes the version 4 for converted files and repairs selections that
  // name no option.
  timeline.normalize();
  return timeline;
}

// Running it again changes nothing, as a repaired part passes the check the next time.
void Timeline::normalize() {
  type = "timeline";
  version = 4;
  // Only parts that need it are changed, so the rest stay shared with earlier copies.
  for (std::size_t s = 0; s < scenes.size(); ++s) {
    for (std::size_t p = 0; p < scenes[s].parts.size(); ++p) {
      if (selection_is_normal(scenes[s].parts[p])) {
        continue;
      }
      // Asking for an editable part ends its sharing, which is why the check above reads it
      // without `edit`.
      Part& part = scenes.edit(s).parts.edit(p);
      if (part.options.empty()) {
        part.selected_option_id.reset();
      } else {
        // With options "a" and "b", a selection of "x" or none at all becomes "a".
        part.selected_option_id = part.options.front().id;
      }
    }
  }
}

// Uses the same three steps as `write_file`, which keeps both texts alike; a change to the format
// belongs in those steps, not here.
std::string Timeline::to_json() const {
  json::PrettyWriter w;
  write_head(w, *this);
  for (const Scene& scene : scenes) {
    write_scene(w, scene);
  }
  return write_tail(w, *this);
}

Value Timeline::serialize() const {
  json::Object o = json::without(kept, timeline_keys);
  o.set("type", Value(type));
  // Widened because the value holds unsigned numbers in 64 bits, the form in which `from_value`
  // looks for the version.
  o.set("version", Value(static_cast<std::uint64_t>(version)));
  o.set("id", Value(id));
  json::Array list;
  list.reserve(scenes.size());
  for (const Scene& scene : scenes) {
    list.push_back(scene_value(scene));
  }
  o.set("scenes", Value(std::move(list)));
  return Value(std::move(o));
}

// Must follow the same rules as `write_part`: the option list is present even when empty, absent
// fields are left out and `continues` appears only when true.
Value Part::serialize() const {
  json::Object o = json::without(kept, part_keys);
  o.set("id", Value(id));
  o.set("name", Value(name));
  json::Array list;
  list.reserve(options.size());
  for (const MediaOption& option : options) {
    list.push_back(option_value(option));
  }
  o.set("options", Value(std::move(list)));
  set_optional(o, "selectedOptionId", selected_option_id);
  if (trim_start) {
    o.set("trimStart", number(*trim_start));
  }
  if (continues) {
    o.set("continues", Value(true));
  }
  return Value(std::move(o));
}

// In file order, scene by scene. An id used twice appears twice, so callers can detect repeats.
std::vector<std::string> Timeline::part_ids() const {
  std::vector<std::string> ids;
  for (const Scene& scene : scenes) {
    for (const Part& part : scene.parts) {
      ids.push_back(part.id);
    }
  }
  return ids;
}

}  // namespace corvalen
