#pragma once

#include <string>
#include <string_view>

namespace jobsniffer {

// What VellumoraSniffer prints for --help. "--help" and "--version" as the first argument are
// answered without a window or a bus; they are the only names that start no one-shot run.
inline constexpr std::string_view kSnifferHelp =
    "Usage: VellumoraSniffer [NAME]\n"
    "       VellumoraSniffer --help | --version\n"
    "\n"
    "A small window that listens to the printer port org.vellumora.Port on the D-Bus\n"
    "session bus and logs the end of every print document to VellumoraSniffer.log in\n"
    "the temporary folder ($TMPDIR, else /tmp).\n"
    "\n"
    "Without NAME it logs \"service start\" and keeps running until the window is\n"
    "closed. With NAME it erases the old log, logs the first document that ends, with\n"
    "NAME in the last field, and quits; when it cannot, it says why on standard error\n"
    "and exits with 2 (log file) or 3 (port).\n"
    "\n"
    "The manual page VellumoraSniffer(1) tells more.\n";

// The program's first command-line argument as a whole, empty when there is none. Read it
// before a toolkit sees argv: toolkits remove the options they recognise.
std::string FirstArgument(int argc, const char* const* argv);

// A non-empty first argument makes the run a one-shot probe: the old log is erased, nothing is
// logged at start, and the program ends after the first document has ended.
bool IsOneShot(const std::string& first_argument);

}  // namespace jobsniffer
