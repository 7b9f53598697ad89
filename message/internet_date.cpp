#include "message/internet_date.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/local_clock.h"
#include "base/strict_integer.h"
#include "message/message_types.h"

namespace message {
namespace {

constexpr std::size_t npos = std::string::npos;

// Date fields are read as 32-bit integers; anything else takes the fallback.
int IntegerOr(std::string_view text, int fallback) {
  return static_cast<int>(base::ParseStrictInteger(text).value_or(fallback));
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The day count of a calendar date (0 = 1899-12-30), or nothing for an impossible date.
std::optional<double> EncodeDate(int year, int month, int day) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  const int days_in_month = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > days_in_month) return std::nullopt;
  return static_cast<double>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      static_cast<std::int64_t>(kUnixEpochDay));
}

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kWeekdays = {"SUN", "MON", "TUE", "WED",
                                                       "THU", "FRI", "SAT"};

// 1 to 12 for a three-letter month name, else 0.
int MonthNumber(std::string_view field) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (base::EqualsIgnoreCase(field, kMonths[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Takes the text before the first `separator` out of `rest` (all of it when there is none),
// drops the separator and the blank space after it: a run of blanks separates two fields
// just as one blank does.
std::string_view Fetch(std::string_view& rest, char separator) {
  const std::size_t at = rest.find(separator);
  const std::string_view field = rest.substr(0, at);
  rest = at == npos ? std::string_view() : base::TrimLeft(rest.substr(at + 1));
  return field;
}

// The date and time of the text as written (zone not applied), or nothing when unreadable.
// `rest` is left holding the zone.
std::optional<double> ReadDateTime(std::string_view& rest) {
  const bool dash_separated = [&] {
    const std::size_t dash = rest.find('-');
    return dash != npos && dash >= 1 && dash < rest.find(' ');
  }();
  const char separator = dash_separated ? '-' : ' ';

  int day = 0;
  int month = 0;
  const std::string_view first = Fetch(rest, separator);
  if (MonthNumber(first) != 0) {
    month = MonthNumber(first);
    day = IntegerOr(Fetch(rest, separator), 1);
  } else {
    day = IntegerOr(first, 1);
    month = MonthNumber(Fetch(rest, separator));
    if (month == 0) return std::nullopt;
  }

  // The year usually follows the date; in asctime order ("Jan 12 10:00:00 2004") the time
  // stands between, so the field after it is tried, and the time becomes what follows.
  const std::string_view year_field = Fetch(rest, ' ');
  int year = IntegerOr(year_field, 1900);
  if (year == 1900) {
    year = IntegerOr(Fetch(rest, ' '), 1900);
    rest = year_field;
  }
  if (year < 80) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }

  std::optional<double> date = EncodeDate(year, month, day);
  if (!date) return std::nullopt;

  bool am = false;
  bool pm = false;
  if (const std::size_t at = rest.find("AM"); at != npos) {
    rest = rest.substr(0, at);
    am = true;
  }
  if (const std::size_t at = rest.find("PM"); at != npos) {
    rest = rest.substr(0, at);
    pm = true;
  }
  if (rest.find(':') != npos) {
    rest = base::TrimLeft(rest);
    std::string_view time = Fetch(rest, ' ');
    int hours = IntegerOr(Fetch(time, ':'), 0);
    const int minutes = IntegerOr(Fetch(time, ':'), 0);
    const int seconds = IntegerOr(Fetch(time, ':'), 0);
    if (am && hours == 12) hours = 0;
    if (pm && hours < 12) hours += 12;
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
      return std::nullopt;
    }
    *date += (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0;
  }
  return date;
}

// The zone's offset from UTC in days: "+hhmm" or "-hhmm"; any other zone counts as 0.
double ZoneOffset(std::string_view zone) {
  zone = base::Trim(zone);
  if (zone.size() <= 4) return 0;
  const std::string_view head = base::Trim(zone.substr(0, 5));
  if (head.empty() || (head.front() != '+' && head.front() != '-')) return 0;
  const int hours = IntegerOr(head.substr(1, 2), 0);
  const int minutes = head.size() > 3 ? IntegerOr(head.substr(3, 2), 0) : 0;
  const double offset = (hours * 60.0 + minutes) / 1440.0;
  return head.front() == '-' ? -offset : offset;
}

// Offset from UTC of this system's local time at the moment `utc_days`, in days.
double LocalOffsetAt(double utc_days) {
  const double seconds = std::floor((utc_days - kUnixEpochDay) * 86400.0);
  std::tm local{};
  if (!base::LocalTime(static_cast<std::time_t>(seconds), local)) throw TimeZoneInfoError();
  return static_cast<double>(local.tm_gmtoff) / 86400.0;
}

}  // namespace

double ParseInternetDate(std::string_view value) {
  if (value.empty()) return 0;
  std::string text(base::Trim(value));
  if (text.size() >= 3) {
    const std::string_view head = std::string_view(text).substr(0, 3);
    bool weekday = false;
    for (std::string_view name : kWeekdays) weekday = weekday || base::EqualsIgnoreCase(head, name);
    if (weekday) {
      if (text.size() >= 5 && text[3] == ',' && text[4] != ' ') text.insert(text.begin() + 4, ' ');
      const std::size_t blank = text.find(' ');
      text = blank == npos ? std::string() : std::string(base::TrimLeft(text.substr(blank + 1)));
    }
  }

  std::string_view rest = text;
  const std::optional<double> local_written = ReadDateTime(rest);
  if (!local_written) return 0;
  const double utc = *local_written - ZoneOffset(rest);
  return utc + LocalOffsetAt(utc);
}

}  // namespace message
