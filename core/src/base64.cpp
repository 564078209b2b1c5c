/*
 * Encodes bytes as Base64 with the "+" and "/" alphabet and "=" padding, and decodes such text
 * strictly. Both directions work on groups of three bytes against four symbols of six bits. The
 * decoder looks symbols up in a table computed at compile time from the same alphabet that the
 * encoder indexes, so the two cannot drift apart. A refused text yields a Base64Error, whose
 * message names the fault and, for symbol faults, the byte offset.
 */
#include "corvalen/base64.hpp"

#include <array>

#include <fmt/format.h>

#include "overloaded.hpp"

namespace corvalen {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';
// Real symbol values run from 0 to 63, so this marker cannot collide with one.
constexpr std::uint8_t not_a_symbol = 0xFF;

// Inverts the alphabet: the entry for "A" becomes 0 and the one for "/" 63. With 256 entries, a
// lookup by byte needs no range check.
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(not_a_symbol);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}

constexpr std::array<std::uint8_t, 256> values = make_values();

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  // Where char is signed, a byte from 0x80 up would otherwise widen to a negative number and spoil
  // the shifts and table lookups.
  return static_cast<std::uint8_t>(text[i]);
}

}  // namespace

std::string Base64Error::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidSymbol& e) {
            return fmt::format("Invalid symbol {}, offset {}.", unsigned{e.symbol}, e.offset);
          },
          [](const InvalidLength& e) { return fmt::format("Invalid input length: {}", e.length); },
          [](const InvalidLastSymbol& e) {
            return fmt::format("Invalid last symbol {}, offset {}.", unsigned{e.symbol}, e.offset);
          },
          [](const InvalidPadding&) { return std::string("Invalid padding"); },
      },
      kind_);
}

namespace base64 {

std::string encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" becomes 0x4D616E, which splits into 19, 22, 5 and 46, written "TWFu".
    const std::uint32_t group = (std::uint32_t{byte_at(bytes, i)} << 16) |
                                (std::uint32_t{byte_at(bytes, i + 1)} << 8) |
                                std::uint32_t{byte_at(bytes, i + 2)};
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += alphabet[(group >> 6) & 63];
    out += alphabet[group & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // The absent bytes stay zero bits: "M" alone gives 0x4D0000, so symbols 19 and 16, then two
    // pads: "TQ==".
    std::uint32_t group = std::uint32_t{byte_at(bytes, i)} << 16;
    if (left == 2) {
      group |= std::uint32_t{byte_at(bytes, i + 1)} << 8;
    }
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += left == 2 ? alphabet[(group >> 6) & 63] : pad;
    out += pad;
  }
  return out;
}

// The faults are looked for in a fixed order, so that one text always gets the same description:
// a stray byte ending a text of 4n+1 bytes first (trailing white space is the usual mistake), then
// every group before the last in text order, then the last group (misplaced "=", foreign bytes,
// a lone symbol), then its padding, then its unused bits.
std::expected<std::string, Base64Error> decode(std::string_view text) {
  const std::size_t length = text.size();
  const std::size_t remainder = length % 4;

  if (remainder == 1) {
    const std::uint8_t last = byte_at(text, length - 1);
    if (last != pad && values[last] == not_a_symbol) {
      return std::unexpected(Base64Error::InvalidSymbol{length - 1, last});
    }
  }

  // The last group, complete or not, may hold padding and is read on its own.
  std::size_t body = length - remainder;
  if (remainder == 0) {
    // With 8 characters the body is 4 and the last group starts there; the test keeps an empty
    // text from wrapping below zero.
    body = body >= 4 ? body - 4 : 0;
  }

  std::string out;
  out.reserve((length + 3) / 4 * 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      const std::uint8_t symbol = byte_at(text, j);
      const std::uint8_t value = values[symbol];
      if (value == not_a_symbol) {
        return std::unexpected(Base64Error::InvalidSymbol{j, symbol});
      }
      group = (group << 6) | value;
    }
    out += static_cast<char>((group >> 16) & 0xFF);
    out += static_cast<char>((group >> 8) & 0xFF);
    out += static_cast<char>(group & 0xFF);
  }

  std::array<std::uint32_t, 4> morsels{};
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t i = body; i < length; ++i) {
    const std::uint8_t symbol = byte_at(text, i);
    if (symbol == pad) {
      // Padding can only follow at least two symbols of the group.
      if (i - body < 2) {
        return std::unexpected(Base64Error::InvalidSymbol{i, symbol});
      }
      if (padding == 0) {
        // If a symbol follows padding, the first "=" is blamed: "TQ=u" is reported at offset 2,
        // not 3.
        first_pad = i;
      }
      ++padding;
      continue;
    }
    if (padding > 0) {
      return std::unexpected(Base64Error::InvalidSymbol{first_pad, static_cast<std::uint8_t>(pad)});
    }
    const std::uint8_t value = values[symbol];
    if (value == not_a_symbol) {
      return std::unexpected(Base64Error::InvalidSymbol{i, symbol});
    }
    last_symbol = symbol;
    morsels[symbols++] = value;
  }

  // One symbol carries six bits, too few for a byte: "TWFuT" is refused with length 5. Empty text
  // passes and decodes to nothing.
  if (length != 0 && symbols < 2) {
    return std::unexpected(Base64Error::InvalidLength{body + symbols});
  }
  // Padding is mandatory, so "TQ" and "TQ=" are both refused while "TQ==" passes.
  if ((padding + symbols) % 4 != 0) {
    return std::unexpected(Base64Error::InvalidPadding{});
  }

  // Two, three or four symbols hold 1, 2 or 3 whole bytes.
  const std::size_t tail_bytes = symbols * 6 / 8;
  // The symbols are packed against the top of the 32 bits, so finished bytes can be taken from the
  // high end.
  std::uint32_t tail =
      (morsels[0] << 26) | (morsels[1] << 20) | (morsels[2] << 14) | (morsels[3] << 8);
  // Masks what lies below the whole bytes. In "TR==" the R is 17, whose low four bits 0001 fall
  // under the mask, so the text is refused at offset 1; accepting it would give "M" a second
  // spelling.
  const std::uint32_t unused = ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((tail & unused) != 0) {
    return std::unexpected(Base64Error::InvalidLastSymbol{body + symbols - 1, last_symbol});
  }
  for (std::size_t i = 0; i < tail_bytes; ++i) {
    out += static_cast<char>(tail >> 24);
    tail <<= 8;
  }
  return out;
}

}  // namespace base64

}  // namespace corvalen
