/*
 * Converts between RFC 3339 text and whole seconds since 1970-01-01T00:00:00Z. parse reads the
 * fields strictly from left to right with a Scanner, checks their ranges, turns the date into days
 * with days_from_civil and takes off the zone offset, so its result may be negative. format goes
 * the other way through civil_from_days, for unsigned seconds, and writes UTC.
 */
#include "corvalen/rfc3339.hpp"

#include <chrono>

#include <fmt/format.h>

namespace corvalen::rfc3339 {

namespace {

constexpr std::int64_t seconds_per_day = 86400;

// Days since 1970-01-01 of a day of the proleptic Gregorian calendar, counted in 400-year eras
// so that no table of months or years is needed.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // The year counts from March, so that a leap day falls at its end; January and February belong
  // to the year before.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted to round down: -1 becomes -400
  // / 400 = -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m counted from March: April is 1 and
  // gives 155 / 5 = 31.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days, and 719468 is the day count from 0000-03-01 to 1970-01-01, for which
  // this gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
  std::uint64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, for days on or after 1970-01-01.
constexpr Civil civil_from_days(std::uint64_t days) {
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const auto day_of_era = static_cast<unsigned>(z - era * 146097);
  // The terms take out the leap days before dividing: day 1460, the leap day of the fourth year,
  // gives (1460 - 1) / 365 = 3, where 1460 / 365 would give 4.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Day 31 gives 157 / 153 = 1, April, and the next line makes it day 31 - 31 + 1 = 1.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Reads the text from left to right; every step fails once anything did not match.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // `count` digits as a number.
  std::optional<unsigned> digits(std::size_t count) {
    // at_ never passes the end, so the subtraction can't wrap. A failure leaves at_ where it was.
    if (text_.size() - at_ < count) {
      return std::nullopt;
    }
    unsigned n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    at_ += count;
    return n;
  }

  // A number of `count` digits no larger than `max`.
  std::optional<unsigned> digits(std::size_t count, unsigned max) {
    auto n = digits(count);
    return n && *n <= max ? n : std::nullopt;
  }

  // One of the characters of `choices`, which it answers.
  std::optional<char> one_of(std::string_view choices) {
    // A mismatch consumes nothing, which lets parse try the optional "." and "Z" and go on.
    if (at_ < text_.size() && choices.find(text_[at_]) != std::string_view::npos) {
      return text_[at_++];
    }
    return std::nullopt;
  }

  void skip_digits() {
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      ++at_;
    }
  }

  [[nodiscard]] std::size_t at() const { return at_; }
  [[nodiscard]] bool at_end() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::int64_t> parse(std::string_view text) {
  Scanner scan(text);
  const auto year = scan.digits(4);
  if (!year || !scan.one_of("-")) {
    return std::nullopt;
  }
  const auto month = scan.digits(2);
  if (!month || *month < 1 || *month > 12 || !scan.one_of("-")) {
    return std::nullopt;
  }
  const auto day = scan.digits(2);
  // days_in_month indexes its table with month - 1, so the month must have passed its check by
  // now.
  if (!day || *day < 1 || *day > days_in_month(*year, *month) || !scan.one_of("Tt")) {
    return std::nullopt;
  }
  const auto hour = scan.digits(2, 23);
  if (!hour || !scan.one_of(":")) {
    return std::nullopt;
  }
  const auto minute = scan.digits(2, 59);
  if (!minute || !scan.one_of(":")) {
    return std::nullopt;
  }
  const auto second = scan.digits(2, 60);
  if (!second) {
    return std::nullopt;
  }
  // A fraction needs at least one digit and is dropped, not rounded.
  if (scan.one_of(".")) {
    const std::size_t fraction_start = scan.at();
    scan.skip_digits();
    if (scan.at() == fraction_start) {
      return std::nullopt;
    }
  }
  std::int64_t offset = 0;
  if (!scan.one_of("Zz")) {
    const auto sign = scan.one_of("+-");
    if (!sign) {
      return std::nullopt;
    }
    const auto offset_hours = scan.digits(2, 23);
    if (!offset_hours || !scan.one_of(":")) {
      return std::nullopt;
    }
    const auto offset_minutes = scan.digits(2, 59);
    if (!offset_minutes) {
      return std::nullopt;
    }
    offset = (*offset_hours * 60 + *offset_minutes) * 60;
    offset = *sign == '-' ? -offset : offset;
  }
  if (!scan.at_end()) {
    return std::nullopt;
  }
  // Second 60 is accepted in any minute and counts as 59, so 23:59:60Z equals 23:59:59Z.
  const std::int64_t local = days_from_civil(*year, *month, *day) * seconds_per_day +
                             (*hour * 60 + *minute) * 60 + (*second == 60 ? 59 : *second);
  // 12:00:00+02:00 is 10:00:00Z, so a positive offset is subtracted.
  return local - offset;
}

std::string format(std::uint64_t seconds) {
  if (seconds > last_second) {
    return {};
  }
  const auto day_seconds = static_cast<unsigned>(seconds % seconds_per_day);
  const Civil date = civil_from_days(seconds / seconds_per_day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                     day_seconds / 3600, day_seconds / 60 % 60, day_seconds % 60);
}

std::uint64_t now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0, since a negative count would wrap to a huge unsigned value.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace corvalen::rfc3339
