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

// The outcome of reading the command line: options, a request for the usage text, or an
// error line that names the offending argument.
struct PortCommandLine {
  std::optional<PortOptions> options;
  bool show_usage = false;
  std::string error;
};

// Reads "--spool DIR", "--output DIR", "--printer NAME" and "--pause MS" (each also as
// "--name=value") and "--help"; anything not given keeps its default (DefaultPortOptions).
PortCommandLine ParsePortCommandLine(const std::vector<std::string>& arguments,
                                     std::string_view base_folder);

}  // namespace jobsniffer
