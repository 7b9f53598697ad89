#include "exporter/password_filter.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "imap/sasl.h"

namespace exporter {

std::string WithoutPassword(std::string text, const ExportSettings& settings) {
  std::vector<base::Secret> forms = imap::PasswordWireForms(
      settings.user_name, settings.password.Reveal(), settings.host, settings.port);
  std::stable_sort(forms.begin(), forms.end(), [](const base::Secret& a, const base::Secret& b) {
    return a.Size() > b.Size();
  });
  static constexpr std::string_view kHidden = "********";
  for (const base::Secret& form : forms) {
    const std::string_view bytes = form.Reveal();
    for (std::size_t at = text.find(bytes); at != std::string::npos;
         at = text.find(bytes, at + kHidden.size())) {
      text.replace(at, bytes.size(), kHidden);
    }
  }
  return text;
}

}  // namespace exporter
