#pragma once

// The kind of a project, which decides the pages a new project is set up with.

#include <optional>
#include <string_view>

namespace corvalen::page {

class Kind {
 public:
  enum Value { History, Ambient };

  constexpr Kind(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // "history" or "ambient", trimmed, in any ASCII letter case; anything else is no kind.
  static std::optional<Kind> parse(std::string_view text);

  // "history" or "ambient".
  [[nodiscard]] std::string_view name() const;

 private:
  Value value_;
};

}  // namespace corvalen::page
