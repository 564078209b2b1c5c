#pragma once

// The one JSON reader and writer of the program. Files, answers and messages depend on exact
// rules (number kinds kept apart, sorted object keys, the float layout, the reader's message
// forms), so no outside library is used. Numbers go through to_chars/from_chars only: a GUI
// locale must never change them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvalen::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// An object's members, unique keys in ascending byte order. The reader also remembers which keys
// the text gave more than once (the later value is kept), so that a record reader can refuse
// them; that memory is not part of the object's value and does not take part in equality.
class Object {
 public:
  Object() = default;

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] std::vector<Member>::const_iterator begin() const;
  [[nodiscard]] std::vector<Member>::const_iterator end() const;

  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] Value* find(std::string_view key);
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts or replaces, keeping the byte order of keys.
  Value& set(std::string key, Value value);
  // Removes the member; answers whether there was one.
  bool erase(std::string_view key);

  // Keys that the text named more than once, in the order the repeats appeared.
  [[nodiscard]] const std::vector<std::string>& duplicate_keys() const { return duplicates_; }
  [[nodiscard]] bool is_duplicate(std::string_view key) const;

  friend bool operator==(const Object& a, const Object& b);

 private:
  friend class Reader;
  std::vector<Member> members_;
  std::vector<std::string> duplicates_;
};

enum class Kind {
  null,
  boolean,
  unsigned_integer,
  signed_integer,
  floating,
  string,
  array,
  object
};

// A JSON value. Integers keep their kind: a non-negative integer is unsigned, a negative one
// signed; anything written with a fraction or an exponent, and any integer beyond 64 bits, is a
// float.
class Value {
 public:
  // The constructors are defined below Member: until then Object's members cannot be built or
  // destroyed, and some compilers build the storage's special members eagerly.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(std::uint64_t n);
  Value(std::int64_t n);  // stored as unsigned when non-negative
  Value(int n);
  Value(unsigned n);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(storage_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::null; }
  [[nodiscard]] bool is_number() const;

  // Each answers null when the value is of another kind.
  [[nodiscard]] const bool* if_bool() const { return std::get_if<bool>(&storage_); }
  [[nodiscard]] const std::uint64_t* if_u64() const {
    return std::get_if<std::uint64_t>(&storage_);
  }
  [[nodiscard]] const std::int64_t* if_i64() const { return std::get_if<std::int64_t>(&storage_); }
  [[nodiscard]] const double* if_f64() const { return std::get_if<double>(&storage_); }
  [[nodiscard]] const std::string* if_string() const { return std::get_if<std::string>(&storage_); }
  [[nodiscard]] const Array* if_array() const { return std::get_if<Array>(&storage_); }
  [[nodiscard]] Array* if_array() { return std::get_if<Array>(&storage_); }
  [[nodiscard]] const Object* if_object() const { return std::get_if<Object>(&storage_); }
  [[nodiscard]] Object* if_object() { return std::get_if<Object>(&storage_); }

  // Any number as a double (integers converted); nullopt for other kinds.
  [[nodiscard]] std::optional<double> as_f64() const;

  friend bool operator==(const Value& a, const Value& b) = default;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      storage_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline std::size_t Object::size() const {
  return members_.size();
}
inline bool Object::empty() const {
  return members_.empty();
}

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : storage_(b) {}
inline Value::Value(std::uint64_t n) : storage_(n) {}
inline Value::Value(int n) : Value(static_cast<std::int64_t>(n)) {}
inline Value::Value(unsigned n) : Value(static_cast<std::uint64_t>(n)) {}
inline Value::Value(double d) : storage_(d) {}
inline Value::Value(std::string s) : storage_(std::move(s)) {}
inline Value::Value(std::string_view s) : storage_(std::string(s)) {}
inline Value::Value(const char* s) : storage_(std::string(s)) {}

// ---- Reading -------------------------------------------------------------------------------

// Nesting deeper than this is refused ("recursion limit exceeded").
inline constexpr std::size_t max_depth = 128;

// Reads one JSON text (white space may surround it). A refusal is the reader's message followed
// by " at line L column C" (both from 1; the column counts characters and points at the
// character where the reader stopped, or one past the last one at the end of the text).
std::expected<Value, std::string> parse(std::string_view text);

// ---- Typed reads: the message forms every record reader shares ------------------------------

// What was found, as the messages name it: null, boolean `true`, integer `4`,
// floating point `4.5`, string "x", sequence, map.
std::string describe(const Value& found);

std::string missing_field(std::string_view key);                           // missing field `key`
std::string duplicate_field(std::string_view key);                         // duplicate field `key`
std::string invalid_type(const Value& found, std::string_view expected);   // invalid type: ...
std::string invalid_value(const Value& found, std::string_view expected);  // invalid value: ...
// invalid length 3, expected struct Mark with 2 elements
std::string invalid_length(std::size_t length, std::string_view expected);
// unknown variant `tag`, expected one of `a`, `b`, `c`
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> variants);

template <class T>
using Read = std::expected<T, std::string>;

Read<std::string> read_string(const Value& v);                          // expected a string
Read<std::optional<std::string>> read_optional_string(const Value& v);  // null means absent
Read<double> read_f64(const Value& v);                                  // any number; expected f64
Read<std::optional<double>> read_optional_f64(const Value& v);          // null means absent
Read<bool> read_bool(const Value& v);                                   // expected a boolean
Read<std::optional<bool>> read_optional_bool(const Value& v);           // null means absent
Read<std::uint8_t> read_u8(const Value& v);
Read<std::uint32_t> read_u32(const Value& v);  // range: invalid value: integer `-1`, expected u32
Read<std::uint64_t> read_u64(const Value& v);
Read<std::optional<std::uint64_t>> read_optional_u64(const Value& v);  // null means absent
Read<std::int32_t> read_i32(const Value& v);
Read<std::int64_t> read_i64(const Value& v);
Read<const Array*> read_array(const Value& v);  // expected a sequence
// `expected` names the record, for example "struct Scene".
Read<const Object*> read_object(const Value& v, std::string_view expected);

// One field of a record: its key, whether it must be present, and how to take its value.
struct Field {
  std::string_view key;
  bool required = false;
  std::function<std::expected<void, std::string>(const Value&)> read;
};

enum class Duplicates { keep_last, refuse };

// Reads a record's members in ascending byte order of their keys: each member that is a field
// goes to its `read` (the first failure stops); every other member goes to `kept` when given,
// else is ignored. After all members, the first required field (in the order of `fields`) that
// was absent gives "missing field `k`". With Duplicates::refuse a field that the text gave twice
// gives "duplicate field `k`" when its member is reached.
std::expected<void, std::string> read_record(const Object& object, std::span<const Field> fields,
                                             Object* kept = nullptr,
                                             Duplicates duplicates = Duplicates::keep_last);

// A field whose value `reader` (Value to Read<T>) reads into `target`.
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

// read_record, then `Out` made from the record that the fields filled.
template <typename Out, typename Record>
Read<Out> read_as(const Object& object, std::span<const Field> fields, Record& record, Object* kept,
                  Duplicates duplicates) {
  if (auto r = read_record(object, fields, kept, duplicates); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return Out(std::move(record));
}

// read_as on a value that must be an object; `expected` names the record ("struct Scene").
template <typename Out, typename Record>
Read<Out> read_as(const Value& value, std::string_view expected, std::span<const Field> fields,
                  Record& record, Object* kept, Duplicates duplicates) {
  auto object = read_object(value, expected);
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  return read_as<Out>(**object, fields, record, kept, duplicates);
}

// An array whose elements `read_one` (Value to Read<T>) reads; the first failure stops.
template <typename T, typename Reader>
Read<std::vector<T>> read_list(const Value& v, Reader read_one) {
  auto array = read_array(v);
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

// Which of `variants` a value written as its name is: a name not among them is an unknown
// variant, anything but a string "expected variant identifier".
Read<std::size_t> read_variant_name(const Value& v, std::span<const std::string_view> variants);

// Which of `variants` the member `key` of a tagged object names: its name, or its index. The tag
// must be there once ("missing field", "duplicate field"); a name not among them is an unknown
// variant, an index out of range "expected variant index 0 <= i < N", and anything else "expected
// variant identifier".
Read<std::size_t> read_tag(const Object& object, std::string_view key,
                           std::span<const std::string_view> variants);

// A tagged object read as `Out`: its member `key` says which of `variants` it is (see read_tag),
// and `read_variant(object, index)` reads the rest. `expected` names the type, for example
// "enum TimelineOp".
template <typename Out, typename ReadVariant>
Read<Out> read_tagged(const Value& v, std::string_view expected, std::string_view key,
                      std::span<const std::string_view> variants, ReadVariant read_variant) {
  auto object = read_object(v, expected);
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  auto tag = read_tag(**object, key, variants);
  if (!tag) {
    return std::unexpected(std::move(tag.error()));
  }
  return read_variant(**object, *tag);
}

// The members of `object` except those whose key is one of `keys`.
Object without(const Object& object, std::span<const std::string_view> keys);

// ---- Writing -------------------------------------------------------------------------------

// A float in its shortest round-trip form: 4.0, 0.25, 0.00001, 1e-6, 1.5e-7, 1e+16, -0.0;
// a value that is not finite is "null".
std::string format_f64(double d);

// Appends `s` between double quotes, escaped only where JSON requires it.
void append_quoted(std::string& out, std::string_view s);

// Compact text ({"a":1,"b":[true]}) and pretty text (two spaces per level, no final newline).
std::string to_string(const Value& v);
std::string to_pretty_string(const Value& v);

// Writes pretty JSON member by member, for records whose keys follow their own order.
// Nested values given whole are written with their keys in byte order.
class PrettyWriter {
 public:
  PrettyWriter& begin_object();
  PrettyWriter& end_object();
  PrettyWriter& begin_array();
  PrettyWriter& end_array();
  PrettyWriter& key(std::string_view k);
  PrettyWriter& value(const Value& v);
  PrettyWriter& string(std::string_view s);
  PrettyWriter& f64(double d);
  PrettyWriter& u64(std::uint64_t n);
  PrettyWriter& boolean(bool b);
  PrettyWriter& null();
  // Writes each kept member (key and value) into the open object, except those whose key is one
  // of `except`: a record writes its own keys itself, and a key written twice would make a file
  // that the record readers refuse.
  PrettyWriter& members(const Object& kept, std::span<const std::string_view> except = {});
  // A value given as text that a writer wrote at the same depth, copied as it is; so a record
  // that has not changed since it was last written need not be written again.
  PrettyWriter& raw(std::string_view text);
  // Room for this many bytes of text, so that a large text is not moved as it grows.
  PrettyWriter& reserve(std::size_t bytes);
  // How many bytes were written so far.
  [[nodiscard]] std::size_t size() const { return out_.size(); }
  // The text written so far; the writer is left empty.
  [[nodiscard]] std::string take();

 private:
  void before_value();
  PrettyWriter& open(char bracket);
  PrettyWriter& close(char bracket);
  struct Level {
    bool has_members = false;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace corvalen::json
