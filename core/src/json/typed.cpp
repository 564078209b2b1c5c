/*
 * Turns JSON values into typed results, or into a text that says what was found and what was
 * expected. The scalar readers test the kind of the value and build their refusals from describe,
 * so the wording stays the same across types. read_record walks an object against the caller's
 * table of fields and hands each known member to that field's own reader. The first refusal ends
 * the work and is passed up unchanged. No state is kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "corvalen/json.hpp"

namespace corvalen::json {

namespace {

std::string backquoted(std::string_view prefix, std::string_view word) {
  std::string out(prefix);
  out += '`';
  out += word;
  out += '`';
  return out;
}

// Integers of any kind narrowed to T: a number of the wrong form is the wrong type, an integer
// outside T's range the wrong value.
template <class T>
Read<T> read_integer(const Value& v, std::string_view expected) {
  if (const auto* u = v.if_u64()) {
    // The comparison is made in 64 bits before the cast, so nothing is cut off: for u8, 255 passes
    // and 256 is refused rather than read as 0.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return static_cast<T>(*u);
    }
    return std::unexpected(invalid_value(v, expected));
  }
  // Value's signed constructor stores non-negative numbers as unsigned, so a number found here is
  // negative and only the lower bound of T matters. For i32, -5 passes; for an unsigned T the
  // check is compiled out and -5 is refused as an invalid value.
  if (const auto* i = v.if_i64()) {
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (*i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return static_cast<T>(*i);
      }
    }
    return std::unexpected(invalid_value(v, expected));
  }
  // Floating-point numbers end here even when they are whole: 3.0 is the wrong type for an
  // integer, not a wrong value.
  return std::unexpected(invalid_type(v, expected));
}

}  // namespace

// Scalars are shown with their value, while null, arrays and objects are named by kind alone,
// which keeps a refusal short however large the container is.
std::string describe(const Value& found) {
  switch (found.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return backquoted("boolean ", *found.if_bool() ? "true" : "false");
    case Kind::unsigned_integer:
      return backquoted("integer ", std::to_string(*found.if_u64()));
    case Kind::signed_integer:
      return backquoted("integer ", std::to_string(*found.if_i64()));
    case Kind::floating: {
      double d = *found.if_f64();
      // NaN and the infinities are named here because format_f64 would write all of them as
      // "null".
      if (std::isnan(d)) {
        return backquoted("floating point ", "NaN");
      }
      if (std::isinf(d)) {
        return backquoted("floating point ", d < 0 ? "-inf" : "inf");
      }
      return backquoted("floating point ", format_f64(d));
    }
    case Kind::string: {
      std::string out = "string ";
      // Quoting also escapes control characters, so a line feed in the string can't break the
      // message over two lines.
      append_quoted(out, *found.if_string());
      return out;
    }
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

std::string missing_field(std::string_view key) {
  return backquoted("missing field ", key);
}

std::string duplicate_field(std::string_view key) {
  return backquoted("duplicate field ", key);
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// For the tag "x" and the variants "a" and "b" this gives: unknown variant `x`, expected one of
// `a`, `b`.
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> variants) {
  std::string out = backquoted("unknown variant ", tag);
  if (variants.empty()) {
    return out + ", there are no variants";
  }
  out += ", expected one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    out += backquoted(i == 0 ? "" : ", ", variants[i]);
  }
  return out;
}

Read<std::string> read_string(const Value& v) {
  if (const auto* s = v.if_string()) {
    return *s;
  }
  return std::unexpected(invalid_type(v, "a string"));
}

// Null becomes an empty optional. A key that is absent never gets here through read_record, which
// calls a field's reader only for members it finds.
Read<std::optional<std::string>> read_optional_string(const Value& v) {
  if (v.is_null()) {
    return std::optional<std::string>();
  }
  if (const auto* s = v.if_string()) {
    return std::optional<std::string>(*s);
  }
  return std::unexpected(invalid_type(v, "a string"));
}

Read<double> read_f64(const Value& v) {
  // as_f64 takes integers too, so 3 reads as 3.0; integers beyond 2^53 may be rounded.
  if (auto d = v.as_f64()) {
    return *d;
  }
  return std::unexpected(invalid_type(v, "f64"));
}

Read<std::optional<double>> read_optional_f64(const Value& v) {
  if (v.is_null()) {
    return std::optional<double>();
  }
  if (auto d = v.as_f64()) {
    return std::optional<double>(*d);
  }
  return std::unexpected(invalid_type(v, "f64"));
}

Read<bool> read_bool(const Value& v) {
  if (const auto* b = v.if_bool()) {
    return *b;
  }
  return std::unexpected(invalid_type(v, "a boolean"));
}

Read<std::optional<bool>> read_optional_bool(const Value& v) {
  if (v.is_null()) {
    return std::optional<bool>();
  }
  if (const auto* b = v.if_bool()) {
    return std::optional<bool>(*b);
  }
  return std::unexpected(invalid_type(v, "a boolean"));
}

Read<std::uint8_t> read_u8(const Value& v) {
  return read_integer<std::uint8_t>(v, "u8");
}
Read<std::uint32_t> read_u32(const Value& v) {
  return read_integer<std::uint32_t>(v, "u32");
}
Read<std::uint64_t> read_u64(const Value& v) {
  return read_integer<std::uint64_t>(v, "u64");
}
Read<std::optional<std::uint64_t>> read_optional_u64(const Value& v) {
  if (v.is_null()) {
    return std::optional<std::uint64_t>();
  }
  // The result converts to the optional form, and a refusal passes through with its text
  // unchanged.
  return read_u64(v);
}
Read<std::int32_t> read_i32(const Value& v) {
  return read_integer<std::int32_t>(v, "i32");
}
Read<std::int64_t> read_i64(const Value& v) {
  return read_integer<std::int64_t>(v, "i64");
}

Read<const Array*> read_array(const Value& v) {
  // The pointer is the one the value hands out and the elements are not copied, so the value must
  // outlive its use.
  if (const auto* a = v.if_array()) {
    return a;
  }
  return std::unexpected(invalid_type(v, "a sequence"));
}

Read<const Object*> read_object(const Value& v, std::string_view expected) {
  if (const auto* o = v.if_object()) {
    return o;
  }
  return std::unexpected(invalid_type(v, expected));
}

// Members are visited in the object's key order, not in the order of `fields`, so with several bad
// members the smallest key is the one reported. Missing fields are looked for only after every
// member has been read. On a refusal, `kept` and whatever the field readers wrote may already be
// partly filled.
std::expected<void, std::string> read_record(const Object& object, std::span<const Field> fields,
                                             Object* kept, Duplicates duplicates) {
  std::vector<bool> seen(fields.size(), false);
  for (const Member& m : object) {
    std::size_t f = 0;
    while (f < fields.size() && fields[f].key != m.key) {
      ++f;
    }
    if (f == fields.size()) {
      // A member outside the table is copied to `kept` when the caller gave one and is otherwise
      // ignored. It skips the duplicate check below, so a repeated unknown key is not refused.
      if (kept != nullptr) {
        kept->set(m.key, m.value);
      }
      continue;
    }
    // The object holds just one value per key, so a repeat shows only in its duplicates record.
    // Without `refuse`, the value that stayed is read.
    if (duplicates == Duplicates::refuse && object.is_duplicate(m.key)) {
      return std::unexpected(duplicate_field(m.key));
    }
    // Presence is what counts: a member with a null value satisfies `required`, and its reader
    // decides whether null is acceptable.
    seen[f] = true;
    // A field without a reader is only checked for presence and repeats; calling an empty function
    // would throw.
    if (fields[f].read) {
      if (auto r = fields[f].read(m.value); !r) {
        return r;
      }
    }
  }
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].required && !seen[f]) {
      return std::unexpected(missing_field(fields[f].key));
    }
  }
  return {};
}

Read<std::size_t> read_variant_name(const Value& v, std::span<const std::string_view> variants) {
  const std::string* name = v.if_string();
  if (name == nullptr) {
    return std::unexpected(invalid_type(v, "variant identifier"));
  }
  // The result is the position in `variants`, so callers depend on the order of that list.
  const auto found = std::find(variants.begin(), variants.end(), *name);
  if (found == variants.end()) {
    return std::unexpected(unknown_variant(*name, variants));
  }
  return static_cast<std::size_t>(found - variants.begin());
}

// A tag may be a variant's name or its index. A missing or repeated tag is refused before its
// value is looked at.
Read<std::size_t> read_tag(const Object& object, std::string_view key,
                           std::span<const std::string_view> variants) {
  const Value* tag = object.find(key);
  if (tag == nullptr) {
    return std::unexpected(missing_field(key));
  }
  if (object.is_duplicate(key)) {
    return std::unexpected(duplicate_field(key));
  }
  if (tag->if_string() != nullptr) {
    return read_variant_name(*tag, variants);
  }
  // With three variants, 0 to 2 are accepted. 3 and -1 fall to the range refusal below, while 1.0
  // or true gets the type refusal at the end.
  if (const std::uint64_t* n = tag->if_u64(); n != nullptr && *n < variants.size()) {
    return static_cast<std::size_t>(*n);
  }
  if (tag->if_u64() != nullptr || tag->if_i64() != nullptr) {
    return std::unexpected(
        invalid_value(*tag, "variant index 0 <= i < " + std::to_string(variants.size())));
  }
  return std::unexpected(invalid_type(*tag, "variant identifier"));
}

// Makes a new object and leaves the source as it was. Members go in through set, which records no
// duplicates, so is_duplicate is false for every key of the result.
Object without(const Object& object, std::span<const std::string_view> keys) {
  Object out;
  for (const Member& m : object) {
    if (std::find(keys.begin(), keys.end(), m.key) == keys.end()) {
      out.set(m.key, m.value);
    }
  }
  return out;
}

}  // namespace corvalen::json
