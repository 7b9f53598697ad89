#pragma once

#include <string_view>

#include "message/message_types.h"

namespace message {

// The priority a "Priority" or "X-Priority" value stands for: anything containing "urgent"
// (letter case ignored, so "non-urgent" too) is mpHigh, "non-priority" is mpLow; otherwise the
// number before the first blank, 1 (mpHighest) to 5 (mpLowest). Text without such a number,
// and any number outside 1 to 5, gives mpNormal.
MessagePriority PriorityFromText(std::string_view value);

}  // namespace message
