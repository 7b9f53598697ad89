#pragma once

#include <string>

namespace base {

// The user's temporary folder: TMPDIR when it is set and not empty, else "/tmp". Read anew
// at each call, never with a trailing "/" added (a TMPDIR that ends in one keeps it).
std::string TempFolder();

}  // namespace base
