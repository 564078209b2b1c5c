#pragma once

// Random bytes from the operating system's source, for names no other writer picks and for
// secrets.

#include <span>
#include <string>

#include "corvalen/io_error.hpp"

namespace corvalen::random {

// Fills `bytes` from getrandom(2), retrying interrupted calls.
IoResult<void> fill(std::span<unsigned char> bytes);

// A random version-4 UUID in its simple form: 32 lower-case hexadecimal digits, no hyphens.
IoResult<std::string> uuid_simple();

}  // namespace corvalen::random
