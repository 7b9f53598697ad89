#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace jobsniffer {

// The first line of every log file; it names the fields of the lines below it.
inline constexpr std::string_view kLogHeader = "date;time;message;printer;document;path;result;";

// What a line records: the program's start without an argument, or the end of a document.
inline constexpr std::string_view kServiceStartMessage = "service start";
inline constexpr std::string_view kStopMessage = "stop";

// "yyyy-dd-mm": four-digit year, then the day, then the month. The day comes before the month
// on purpose; the tools that read these logs expect that order.
std::string FormatLogDate(const std::tm& local);

// "hh:mm:ss" on the 24-hour clock.
std::string FormatLogTime(const std::tm& local);

// The fields of one log line, in the order they are written.
struct LogLine {
  std::string_view date;
  std::string_view time;
  std::string_view message;
  std::string_view printer;
  std::string_view document;
  std::string_view path;
  std::string_view result;
};

// Every field followed by ";", without a line break. Each control character inside a value is
// written as one blank: the C0 controls (CR and LF among them, so that one event is always one
// line of the log, and ESC, so that showing the log cannot drive a terminal), DEL, the C1
// controls in their UTF-8 form and a byte 0x80-0x9F that is not part of well-formed UTF-8.
// Every other byte goes in as it is, UTF-8 and Latin-1 letters alike: a ";" inside a value is
// not escaped and nothing is quoted, so such a value shifts the fields after it.
std::string FormatLogLine(const LogLine& line);

}  // namespace jobsniffer
