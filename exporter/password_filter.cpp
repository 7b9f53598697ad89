/*
 * Masks the password in texts meant for output. The constructor works out the wire forms once and
 * sorts them by length; each call then goes through the text once per form, in that order.
 */
#include "exporter/password_filter.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/sasl.h"

namespace exporter {

PasswordFilter::PasswordFilter(const ExportSettings& settings)
    : forms_(imap::PasswordWireForms(settings.user_name, settings.password.Reveal(), settings.host,
                                     settings.port)) {
  std::stable_sort(forms_.begin(), forms_.end(), [](const base::Secret& a, const base::Secret& b) {
    return a.Size() > b.Size();
  });
}

std::string PasswordFilter::operator()(std::string text) const {
  static constexpr std::string_view kHidden = "********";
  for (const base::Secret& form : forms_) {
    const std::string_view bytes = form.Reveal();
    // The search resumes behind the eight asterisks just inserted, so a form made of asterisks
    // cannot match its own mask and loop forever.
    for (std::size_t at = text.find(bytes); at != std::string::npos;
         at = text.find(bytes, at + kHidden.size())) {
      text.replace(at, bytes.size(), kHidden);
    }
  }
  return text;
}

std::string WithoutPassword(std::string text, const ExportSettings& settings) {
  return PasswordFilter(settings)(std::move(text));
}

}  // namespace exporter
