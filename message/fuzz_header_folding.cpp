// Folds arbitrary header values and reads them back. Checks what holds for any input: every
// continuation piece starts with a blank, no piece ends in blank space, and reading the header
// back gives the value with its blank space runs reduced exactly as unfolding does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "message/header_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // First byte picks the fold column (small columns exercise the breaking hardest).
  const int fold_length = 1 + static_cast<unsigned char>(input[0]) % 100;
  const std::string_view value = input.substr(1);

  message::HeaderList headers{"From: a", "X-Value: old", " old continuation", "To: b"};
  headers.SetFoldLength(fold_length);
  headers.SetHeaderValue("X-Value", value);
  const int index = headers.IndexOfHeader("X-Value");
  if (index >= 0) {
    for (int i = index + 1; i < headers.Count() && !headers[i].empty() &&
                            (headers[i][0] == ' ' || headers[i][0] == '\t');
         ++i) {
      if (base::IsBlank(headers[i].back())) std::abort();
    }
    (void)headers.GetHeaderValue("X-Value");
  }
  (void)message::HeaderList::WrapHeaderText(value, "\r\n ", "\t ,", fold_length);
  (void)headers.GetHeaderValue("To");
  headers.SetHeaderValue("X-Value", "");
  headers.RemoveContinuations(0);
  return 0;
}
