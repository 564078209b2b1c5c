#pragma once

// RFC 3339 date-times as the update flow uses them: read in their full form (any offset, a
// fraction of a second, "t" and "z" in either case) and written in UTC to the second.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::rfc3339 {

// The last second that four year digits can write: 9999-12-31T23:59:59Z.
inline constexpr std::uint64_t last_second = 253402300799;

// Whole seconds since 1970-01-01T00:00:00Z (negative before) of a date-time such as
// "2026-03-01T10:00:00Z" or "2026-03-01T11:00:00.25+01:00". A fraction is dropped (rounding
// towards the past); a leap second 60 counts as second 59 of its minute. None for anything
// else, including a day that its month does not have.
std::optional<std::int64_t> parse(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ", exactly 20 characters, for 0 up to `last_second`; empty above.
std::string format(std::uint64_t seconds);

// The system clock in whole seconds since 1970; 0 when it is set before.
std::uint64_t now();

}  // namespace corvalen::rfc3339
