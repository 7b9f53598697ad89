#include "message/priority.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/strict_integer.h"

namespace message {

MessagePriority PriorityFromText(std::string_view value) {
  const std::string lower = base::ToLowerAscii(value);
  if (lower.find("urgent") != std::string::npos) return mpHigh;
  if (lower.find("non-priority") != std::string::npos) return mpLow;
  std::string_view number = base::Trim(value);
  number = base::Trim(number.substr(0, number.find(' ')));
  const std::optional<std::int64_t> n = base::ParseStrictInteger(number, 1, 5);
  return n ? static_cast<MessagePriority>(*n - 1) : mpNormal;
}

}  // namespace message
