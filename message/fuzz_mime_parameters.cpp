// Arbitrary structured header values through the MIME parameter parser. Besides staying inside
// memory, every parameter has a lower-case name of its own, Text() is valid UTF-8, and looking
// a name up finds the value the list holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "message/charset_converter.h"
#include "message/mime_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::vector<message::MimeParameter> parameters = message::ParseMimeParameters(value);
  std::set<std::string> names;
  for (const message::MimeParameter& parameter : parameters) {
    if (parameter.name.empty() || parameter.name != base::ToLowerAscii(parameter.name)) {
      std::abort();
    }
    if (!names.insert(parameter.name).second) std::abort();
    if (!base::IsValidUtf8(parameter.Text())) std::abort();
    if (!parameter.extended && parameter.value.size() > value.size()) std::abort();
    const std::optional<message::MimeParameter> found =
        message::FindMimeParameter(value, parameter.name);
    if (!found || found->value != parameter.value) std::abort();
  }
  return 0;
}
