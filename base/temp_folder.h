#pragma once

#include <string>

namespace base {

// The user's temporary folder: TMPDIR when it is set and not empty, else "/tmp". Read anew
// at each call, never with a trailing "/" added (a TMPDIR that ends in one keeps it).
//
// While a RunTempFolder (base/run_temp_folder.h) lives, its private folder is the answer
// instead, so that every temporary file of the run goes there without each maker of one
// having to be told.
std::string TempFolder();

// Makes TempFolder() answer `folder`; an empty `folder` goes back to TMPDIR. Returns the
// folder that was set before (empty for none), so that a caller can put it back. For
// RunTempFolder; one thread.
std::string OverrideTempFolder(std::string folder);

}  // namespace base
