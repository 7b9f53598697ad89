#pragma once

#include <string>

namespace jobsniffer {

// The program's first command-line argument as a whole, empty when there is none. Read it
// before a toolkit sees argv: toolkits remove the options they recognise.
std::string FirstArgument(int argc, const char* const* argv);

// A non-empty first argument makes the run a one-shot probe: the old log is erased, nothing is
// logged at start, and the program ends after the first document has ended.
bool IsOneShot(const std::string& first_argument);

}  // namespace jobsniffer
