#include "message/header_processing.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>

#include "base/ascii.h"
#include "base/local_clock.h"
#include "base/strict_integer.h"
#include "message/message.h"
#include "message/mime_boundary.h"
#include "message/transfer_decoders.h"

namespace message {
namespace {

constexpr std::size_t npos = std::string::npos;

// Date fields and priorities are read as 32-bit integers; anything else takes the fallback.
int IntegerOr(std::string_view text, int fallback) {
  return static_cast<int>(base::ParseStrictInteger(text).value_or(fallback));
}

// ---------------------------------------------------------------------------------------------
// Encoded words

bool IsBlankSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// The next place an encoded word may start, at or after `from`. Charset families are tried
// in a fixed order and the first family found anywhere wins, even when a word of a later
// family stands before it.
std::size_t FindCandidate(std::string_view w, std::size_t from) {
  for (std::string_view start : {"=?ISO", "=?WINDOWS", "=?KOI8"}) {
    const std::size_t p = base::FindIgnoreCase(w, start, from);
    if (p != npos) return p;
  }
  return npos;
}

std::string DecodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size()) {
      const int high = base::HexDigitValue(text[i + 1]);
      const int low = base::HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) throw InvalidIntegerError(text.substr(i + 1, 2));
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Dates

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

// ---------------------------------------------------------------------------------------------

std::string JisToShiftJis(std::string_view jis) {
  std::string out;
  out.reserve(jis.size());
  bool double_byte = false;
  std::size_t i = 0;
  while (i < jis.size()) {
    if (jis[i] == '\x1B') {
      if (i + 2 < jis.size()) {
        const std::string_view pair = jis.substr(i + 1, 2);
        if (pair == "$B") {
          double_byte = true;
        } else if (pair == "(B") {
          double_byte = false;
        }
        i += 3;
      } else {
        ++i;
      }
    } else if (double_byte) {
      if (i + 1 >= jis.size()) break;
      const int j1 = static_cast<unsigned char>(jis[i]);
      const int j2 = static_cast<unsigned char>(jis[i + 1]);
      const int s1 = ((j1 - 1) >> 1) + (j1 < 95 ? 113 : 177);
      int s2 = 0;
      if ((j1 & 1) != 0) {
        s2 = j2 + (j2 < 96 ? 31 : 32);
      } else {
        s2 = j2 + 126;
      }
      out.push_back(static_cast<char>(static_cast<unsigned char>(s1 & 0xFF)));
      out.push_back(static_cast<char>(static_cast<unsigned char>(s2 & 0xFF)));
      i += 2;
    } else {
      out.push_back(jis[i]);
      ++i;
    }
  }
  return out;
}

std::string DecodeEncodedWords(std::string_view value) {
  std::string w(value);
  // End of the text that replaced the previous word, or npos when that word was not decoded.
  std::size_t previous_end = npos;
  std::size_t p = FindCandidate(w, 0);
  while (p != npos) {
    const std::size_t e1 = w.find('?', p + 5);
    const std::size_t e2 = e1 == npos ? npos : w.find('?', e1 + 1);
    const std::size_t e3 = e2 == npos ? npos : w.find("?=", e2 + 1);
    bool valid = e3 != npos;
    for (std::size_t i = p; valid && i < e3; ++i) valid = !IsBlankSpace(w[i]);
    if (!valid) {
      previous_end = npos;
      p = FindCandidate(w, p + 1);
      continue;
    }

    const std::string charset = w.substr(p + 2, e1 - p - 2);
    const char encoding = w[e1 + 1];
    const std::string_view encoded = std::string_view(w).substr(e2 + 1, e3 - e2 - 1);
    std::string decoded = (encoding == 'Q' || encoding == 'q')
                              ? DecodeQ(encoded)
                              : Base64LineDecoder().DecodeString(encoded);
    if (base::EqualsIgnoreCase(charset, "ISO-2022-JP")) decoded = JisToShiftJis(decoded);

    // Blank space between two adjacent encoded words only separates them; it is not text.
    std::size_t start = p;
    if (previous_end <= p) {
      bool only_blank = true;
      for (std::size_t i = previous_end; only_blank && i < p; ++i) {
        only_blank = IsBlankSpace(w[i]);
      }
      if (only_blank) start = previous_end;
    }
    w.replace(start, e3 + 2 - start, decoded);
    p = start;
    previous_end = p + decoded.size();
    // The search goes on from just after the word's start, over the decoded text too.
    p = FindCandidate(w, p + 1);
  }
  std::erase(w, '\0');
  return w;
}

MessagePriority PriorityFromText(std::string_view value) {
  const std::string lower = base::ToLowerAscii(value);
  if (lower.find("urgent") != npos) return mpHigh;
  if (lower.find("non-priority") != npos) return mpLow;
  std::string_view number = base::Trim(value);
  number = base::Trim(number.substr(0, number.find(' ')));
  const int n = IntegerOr(number, 3);
  if (n < 1 || n > 5) return mpNormal;
  return static_cast<MessagePriority>(n - 1);
}

void SplitCommaList(std::string_view value, StringList& list) {
  list.Clear();
  std::size_t segment_start = 0;
  int quotes = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      if (value[i] == '"') ++quotes;
      if (value[i] != ',' || quotes == 1) continue;
    }
    const std::string_view entry = base::Trim(value.substr(segment_start, i - segment_start));
    if (!entry.empty()) list.Add(std::string(entry));
    segment_start = i + 1;
    quotes = 0;
  }
}

double ParseInternetDate(std::string_view value) {
  if (value.empty()) return 0;
  std::string text(base::Trim(value));
  if (text.size() >= 3) {
    const std::string_view head = std::string_view(text).substr(0, 3);
    bool weekday = false;
    for (std::string_view name : kWeekdays) weekday = weekday || base::EqualsIgnoreCase(head, name);
    if (weekday) {
      if (text.size() >= 5 && text[3] == ',' && text[4] != ' ') text.insert(4, " ");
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

// ---------------------------------------------------------------------------------------------

void ApplyHeaders(Message& msg) {
  const HeaderList& headers = msg.Headers();

  const std::string content_type = headers.GetHeaderValue("Content-Type");
  const std::string media_type(
      base::Trim(std::string_view(content_type).substr(0, content_type.find(';'))));
  msg.SetContentType(media_type.empty() ? std::string("text/plain") : media_type);

  {
    const std::string upper = base::ToUpperAscii(content_type);
    const std::size_t at = upper.find("CHARSET=");
    std::string charset;
    if (at != npos) {
      const std::string_view after = std::string_view(upper).substr(at + 8);
      if (!after.empty() && after.front() == '"') {
        charset = std::string(after.substr(1, after.find('"', 1) - 1));
      } else {
        charset = std::string(after.substr(0, after.find(';')));
      }
    }
    msg.SetCharSet(std::move(charset));
  }

  msg.SetContentTransferEncoding(headers.GetHeaderValue("Content-Transfer-Encoding"));
  msg.SetContentDisposition(headers.GetHeaderValue("Content-Disposition"));
  msg.SetSubject(DecodeEncodedWords(headers.GetHeaderValue("Subject")));
  msg.FromList().ParseAddresses(DecodeEncodedWords(headers.GetHeaderValue("From")));
  msg.SetMessageId(headers.GetHeaderValue("Message-Id"));
  SplitCommaList(headers.GetHeaderValue("Newsgroups"), msg.NewsGroups());
  msg.Recipients().ParseAddresses(DecodeEncodedWords(headers.GetHeaderValue("To")));
  msg.CCList().ParseAddresses(DecodeEncodedWords(headers.GetHeaderValue("Cc")));
  msg.BccList().ParseAddresses(DecodeEncodedWords(headers.GetHeaderValue("Bcc")));
  msg.SetOrganization(headers.GetHeaderValue("Organization"));

  msg.ReceiptRecipient().SetText(headers.GetHeaderValue("Disposition-Notification-To"));
  if (msg.ReceiptRecipient().Text().empty()) {
    msg.ReceiptRecipient().SetText(headers.GetHeaderValue("Return-Receipt-To"));
  }

  msg.SetReferences(headers.GetHeaderValue("References"));
  msg.ReplyTo().ParseAddresses(headers.GetHeaderValue("Reply-To"));
  msg.SetDate(ParseInternetDate(headers.GetHeaderValue("Date")));
  msg.Sender().SetText(headers.GetHeaderValue("Sender"));

  const std::string priority = headers.GetHeaderValue("Priority");
  msg.SetPriority(
      PriorityFromText(priority.empty() ? headers.GetHeaderValue("X-Priority") : priority));

  const std::string boundary = MimeBoundary::BoundaryParameter(content_type);
  if (!boundary.empty()) msg.BoundaryStack().Push(boundary, -1);

  msg.SetEncoding(headers.GetHeaderValue("MIME-Version").empty() ? mePlainText : meMIME);
}

void Message::ApplyHeaders() { message::ApplyHeaders(*this); }

}  // namespace message
