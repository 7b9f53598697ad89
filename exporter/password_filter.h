#pragma once

// Error and warning texts mostly come from the server's lines, and a server may echo what it
// received; none of them may bring the password onto the terminal or into a log.

#include <string>
#include <vector>

#include "base/secret.h"
#include "exporter/command_line.h"

namespace exporter {

// `text` with every form in which the log-in puts the password of `settings` on the wire
// replaced by "********": the password itself, its escaped form inside the quotes of LOGIN, and
// the base64 initial response of each SASL mechanism (see imap::PasswordWireForms). Longer
// forms are replaced first, so that a password that happens to stand inside one does not leave
// the rest of it behind.
std::string WithoutPassword(std::string text, const ExportSettings& settings);

// The same, with the wire forms worked out once: for a trace, which filters every line.
class PasswordFilter {
 public:
  explicit PasswordFilter(const ExportSettings& settings);
  std::string operator()(std::string text) const;

 private:
  std::vector<base::Secret> forms_;  // longest first
};

}  // namespace exporter
