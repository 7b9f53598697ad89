#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jobsniffer {

// Settings of the stand-in printer port.
struct PortOptions {
  // Each regular file that appears here is one print document.
  std::string spool_folder;
  // Where finished documents are moved.
  std::string output_folder;
  // What GetPrinter reports.
  std::string printer_name;
  // Pause between two documents, so that a listener can still read the texts of the document
  // that has just ended before the next one starts.
  int pause_ms = 200;
};

// "<base_folder>/vellumora-port": the port's own folder, which holds its default spool and
// output folders. `base_folder` is PortBaseFolder() outside tests.
std::string PortFolderIn(std::string_view base_folder);

// The defaults: "<base_folder>/vellumora-port/spool" and ".../output", printer "Vellumora".
PortOptions DefaultPortOptions(std::string_view base_folder);

inline constexpr std::string_view kPortUsage =
    "usage: vellumora-port [--spool DIR] [--output DIR] [--printer NAME] [--pause MS]\n";

// What --help prints after kPortUsage: what the port and each option do.
inline constexpr std::string_view kPortHelp =
    "       vellumora-port --help | --version\n"
    "\n"
    "A stand-in printer port on the D-Bus session bus (org.vellumora.Port): every file\n"
    "put into the spool folder is one print document; it is moved to the output folder\n"
    "and reported to listeners such as VellumoraSniffer. Files whose names start with\n"
    "a dot are ignored.\n"
    "\n"
    "  --spool DIR     the folder to watch\n"
    "  --output DIR    where finished documents go\n"
    "  --printer NAME  the printer name reported (Vellumora)\n"
    "  --pause MS      pause between two documents, 0 to 60000 (200)\n"
    "\n"
    "The default folders are spool and output in vellumora-port under $XDG_RUNTIME_DIR,\n"
    "else under $TMPDIR, else under /tmp. Each option also works as --name=value.\n"
    "The manual page vellumora-port(1) tells more.\n";

// The outcome of reading the command line: options, a request for the help or the version,
// or an error line that names the offending argument.
struct PortCommandLine {
  std::optional<PortOptions> options;
  bool show_usage = false;
  bool show_version = false;
  std::string error;
};

// Reads "--spool DIR", "--output DIR", "--printer NAME" and "--pause MS" (each also as
// "--name=value"), "--help" (or "-h") and "--version"; anything not given keeps its default
// (DefaultPortOptions). The first of --help and --version wins over everything after it.
PortCommandLine ParsePortCommandLine(const std::vector<std::string>& arguments,
                                     std::string_view base_folder);

}  // namespace jobsniffer
