#include <charconv>
#include <cmath>

#include "table/detail/xlsx_numbers.hpp"

namespace quillmere::table::detail {

namespace {

// Serial day numbers past 9999-12-31 are no date a spreadsheet shows.
constexpr int MAX_YEAR = 9999;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// Integers up to 2^53 are exact in a double and read as plain digits.
constexpr double MAX_EXACT_INTEGER = 9'007'199'254'740'992.0;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

void append_padded(std::string& out, std::int64_t value, int width) {
  const std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

std::string date_text(const CivilDate& date) {
  std::string out;
  append_padded(out, date.year, 4);
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  return out;
}

// "HH:MM:SS" of `seconds`; the hours may pass 23 (elapsed time).
std::string time_text(std::int64_t seconds) {
  std::string out;
  append_padded(out, seconds / 3600, 2);
  out += ':';
  append_padded(out, seconds / 60 % 60, 2);
  out += ':';
  append_padded(out, seconds % 60, 2);
  return out;
}

// A date and time of day (days since 1970-01-01, seconds into the day) as `kind` shows it.
std::string date_time_text(const std::string& date, std::int64_t seconds, NumberKind kind) {
  if (kind == NumberKind::Time) return time_text(seconds);
  if (kind == NumberKind::DateTime || seconds != 0) return cat(date, " ", time_text(seconds));
  return date;
}

}  // namespace

std::string number_text(double value) {
  if (value == std::trunc(value) && std::fabs(value) < MAX_EXACT_INTEGER) {
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// A serial day number (days and fractions since the workbook's epoch) as `kind` shows it;
// a number no date can be shown for stays a number.
std::string serial_text(double serial, NumberKind kind, bool date1904) {
  // Serial 0 is 1899-12-31 (1900 system) or 1904-01-01; the 1900 system counts a
  // 1900-02-29 (serial 60) that never was, so later days stand one lower.
  const std::int64_t epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 31);
  const std::int64_t last_day = days_from_civil(MAX_YEAR, 12, 31) - epoch + (date1904 ? 0 : 1);
  if (!(serial >= 0) || serial >= static_cast<double>(last_day + 1)) return number_text(serial);
  const std::int64_t total = std::llround(serial * static_cast<double>(SECONDS_PER_DAY));
  const std::int64_t days = total / SECONDS_PER_DAY;
  const std::int64_t seconds = total % SECONDS_PER_DAY;
  if (kind == NumberKind::Duration) return time_text(total);
  if (kind == NumberKind::Time) return time_text(seconds);
  if (days > last_day) return number_text(serial);
  std::string date;
  if (date1904 || days < 60) {
    date = date_text(civil_from_days(epoch + days));
  } else if (days == 60) {
    date = "1900-02-29";
  } else {
    date = date_text(civil_from_days(epoch + days - 1));
  }
  return date_time_text(date, seconds, kind);
}

namespace {

// `count` decimal digits at `pos` of `text`, or -1.
int fixed_digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Parses "HH:MM[:SS[.fff]]" at `pos`: seconds into the day, rounded to the nearest second
// (86400 when that rounds up to midnight); `pos` moves past it.
std::optional<std::int64_t> parse_iso_time(std::string_view text, std::size_t& pos) {
  const int hour = fixed_digits(text, pos, 2);
  const int minute = fixed_digits(text, pos + 3, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || text[pos + 2] != ':') {
    return std::nullopt;
  }
  pos += 5;
  int second = 0;
  if (pos < text.size() && text[pos] == ':') {
    second = fixed_digits(text, pos + 1, 2);
    if (second < 0 || second > 59) return std::nullopt;
    pos += 3;
    if (pos < text.size() && text[pos] == '.') {
      const std::size_t first = ++pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      if (pos == first) return std::nullopt;
      if (text[first] >= '5') ++second;
    }
  }
  return std::int64_t{hour} * 3600 + minute * 60 + second;
}

}  // namespace

std::optional<std::string> iso_date_text(std::string_view text, NumberKind kind) {
  std::size_t pos = 0;
  std::optional<std::int64_t> day;
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    const int y = fixed_digits(text, 0, 4);
    const int m = fixed_digits(text, 5, 2);
    const int d = fixed_digits(text, 8, 2);
    if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
    const std::int64_t days = days_from_civil(y, static_cast<unsigned>(m), 1) + d - 1;
    if (civil_from_days(days).month != static_cast<unsigned>(m)) return std::nullopt;
    day = days;
    pos = 10;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) ++pos;
  }
  std::optional<std::int64_t> seconds;
  if (pos < text.size()) {
    seconds = parse_iso_time(text, pos);
    if (!seconds) return std::nullopt;
    if (pos < text.size() && text[pos] == 'Z') {
      ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
      if (!parse_iso_time(text, pos)) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
  }
  if (!day && !seconds) return std::nullopt;
  std::int64_t s = seconds.value_or(0);
  if (!day) return time_text(s % SECONDS_PER_DAY);
  const std::int64_t days = *day + s / SECONDS_PER_DAY;
  s %= SECONDS_PER_DAY;
  if (civil_from_days(days).year > MAX_YEAR) return std::nullopt;
  return date_time_text(date_text(civil_from_days(days)), s,
                        kind == NumberKind::Number ? NumberKind::Date : kind);
}

}  // namespace quillmere::table::detail
