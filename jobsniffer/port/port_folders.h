#pragma once

#include <string>
#include <string_view>

#include "jobsniffer/port/port_options.h"

namespace jobsniffer {

// Where the port keeps its own folder: $XDG_RUNTIME_DIR, the user's private runtime folder, when
// it is set to an absolute path; else the temporary folder ($TMPDIR, else /tmp). Read anew at
// each call.
std::string PortBaseFolder();

// Makes the spool and output folders of `options` ready for the port, or says why they cannot be
// used. Documents pass through them, so each must be a folder of the user running the port;
// one of another user is refused.
//
// A default folder (as DefaultPortOptions(base_folder) names it) is the port's own: the port
// creates PortFolderIn(base_folder) and the folder inside it with mode 0700, and narrows either
// to 0700 when it exists with a wider mode. Neither may be a symbolic link: in a shared
// temporary folder, anybody could have put one there. `base_folder` itself must exist.
//
// A folder given on the command line is the user's choice: it is created with its parents when
// missing (mode as the umask allows), a link to a folder is followed, and its mode stays as it is.
//
// Returns an empty text when both folders are ready; otherwise one line that names the folder
// and the reason. Folders made before the failure stay.
std::string PreparePortFolders(const PortOptions& options, std::string_view base_folder);

}  // namespace jobsniffer
