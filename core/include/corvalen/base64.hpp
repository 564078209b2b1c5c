#pragma once

// Base64 with the standard alphabet ("+" and "/") and canonical "=" padding. Decoding is strict:
// no white space, no other alphabet, no missing or extra padding and no stray bits in the last
// symbol, so a text decodes only when it is exactly what `encode` writes. The fault descriptions
// reach the user inside other messages, so their wording is fixed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvalen {

class Base64Error {
 public:
  // A byte outside the alphabet, or an "=" where no padding may stand.
  struct InvalidSymbol {
    std::size_t offset = 0;
    std::uint8_t symbol = 0;
    friend bool operator==(const InvalidSymbol&, const InvalidSymbol&) = default;
  };
  // A lone symbol in the last group; `length` counts the symbols up to and including it.
  struct InvalidLength {
    std::size_t length = 0;
    friend bool operator==(const InvalidLength&, const InvalidLength&) = default;
  };
  // The last symbol carries bits that the decoded bytes do not use.
  struct InvalidLastSymbol {
    std::size_t offset = 0;
    std::uint8_t symbol = 0;
    friend bool operator==(const InvalidLastSymbol&, const InvalidLastSymbol&) = default;
  };
  // The last group is not padded to four symbols with "=".
  struct InvalidPadding {
    friend bool operator==(const InvalidPadding&, const InvalidPadding&) = default;
  };
  using Kind = std::variant<InvalidSymbol, InvalidLength, InvalidLastSymbol, InvalidPadding>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> Base64Error(K&& k) : kind_(std::forward<K>(k)) {}

  [[nodiscard]] const Kind& kind() const { return kind_; }
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }

  // "Invalid symbol {}, offset {}.", "Invalid input length: {}", "Invalid last symbol {}, offset
  // {}." or "Invalid padding", byte values and offsets in decimal.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const Base64Error&, const Base64Error&) = default;

 private:
  Kind kind_;
};

namespace base64 {

// The padded encoding of any bytes.
std::string encode(std::string_view bytes);

// The bytes of a canonical padded encoding; the empty text decodes to no bytes.
std::expected<std::string, Base64Error> decode(std::string_view text);

}  // namespace base64

}  // namespace corvalen
