#include "jobsniffer/first_argument.h"

namespace jobsniffer {

std::string FirstArgument(int argc, const char* const* argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    return {};
  }
  return argv[1];
}

bool IsOneShot(const std::string& first_argument) { return !first_argument.empty(); }

}  // namespace jobsniffer
