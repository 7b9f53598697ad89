#include "jobsniffer/log_line.h"

#include <cstdio>

#include "base/terminal_text.h"

namespace jobsniffer {

namespace {

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

}  // namespace

std::string FormatLogDate(const std::tm& local) {
  char year[16];
  std::snprintf(year, sizeof year, "%04d", local.tm_year + 1900);
  return std::string(year) + "-" + TwoDigits(local.tm_mday) + "-" + TwoDigits(local.tm_mon + 1);
}

std::string FormatLogTime(const std::tm& local) {
  return TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec);
}

std::string FormatLogLine(const LogLine& line) {
  std::string text;
  for (std::string_view field :
       {line.date, line.time, line.message, line.printer, line.document, line.path, line.result}) {
    // A printer, document or path name may hold any byte but "/" (it names a file), and the
    // argument anything at all. The readers of the log take each line for one event, and a
    // terminal that shows the log must not take a name for a command.
    text.append(base::TerminalSafe(field, ' '));
    text.push_back(';');
  }
  return text;
}

}  // namespace jobsniffer
