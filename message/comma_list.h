#pragma once

#include <string_view>

#include "message/string_list.h"

namespace message {

// Clears `list` and fills it with the comma-separated entries of `value` (the Newsgroups
// header is read this way), trimmed, empty ones left out. A comma after exactly one double
// quote in an entry does not end it.
void SplitCommaList(std::string_view value, StringList& list);

}  // namespace message
