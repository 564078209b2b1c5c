/*
 * Draws random bytes from the kernel with getrandom, and writes 16 of them as a version 4 UUID of
 * 32 hex digits without hyphens.
 */
#include "corvalen/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace corvalen::random {

IoResult<void> fill(std::span<unsigned char> bytes) {
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, or be interrupted by a signal, so the loop asks
  // for the rest until the span is full.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(IoError::last_os_error());
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<std::string> uuid_simple() {
  std::array<unsigned char, 16> bytes{};
  if (auto filled = fill(bytes); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

}  // namespace corvalen::random
