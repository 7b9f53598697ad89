#include "message/comma_list.h"

#include <cstddef>
#include <string>

#include "base/ascii.h"

namespace message {

void SplitCommaList(std::string_view value, StringList& list) {
  list.Clear();
  std::size_t segment_start = 0;
  int quotes = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      if (value[i] == '"') ++quotes;
      if (value[i] != ',' || quotes == 1) continue;
    }
    const std::string_view entry = base::Trim(value.substr(segment_start, i - segment_start));
    if (!entry.empty()) list.Add(std::string(entry));
    segment_start = i + 1;
    quotes = 0;
  }
}

}  // namespace message
