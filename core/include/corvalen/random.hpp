#pragma once

// Random bytes from the operating system's source, and the version-4 UUIDs made of them.

#include <span>
#include <string>

#include "corvalen/io_error.hpp"

namespace corvalen::random {

// Fills `bytes` through getrandom, retrying interrupted calls.
IoResult<void> fill(std::span<unsigned char> bytes);

// A fresh version-4 UUID in simple form: 32 lower-case hexadecimal digits, no hyphens.
IoResult<std::string> uuid_v4_simple();

}  // namespace corvalen::random
