// Arbitrary date texts: the reader never fails on bad text and, whatever it reads, gives a
// day count inside the years 1 to 9999 (or 0).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "message/internet_date.h"
#include "message/message_types.h"
#include "message/priority.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const double day = message::ParseInternetDate(value);
  // 0001-01-01 and 9999-12-31 as day counts, one day of zone offset either side.
  if (day < -693594.0 - 1 || day > 2958466.0 + 1) std::abort();
  if (message::PriorityFromText(value) > message::mpLowest) std::abort();
  return 0;
}
