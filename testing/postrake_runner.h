#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/temp_dir.h"
#include "testing/xml_check.h"

namespace test_support {

// What one run of the postrake program left behind.
struct PostrakeRun {
  test_support::ProgramResult result;
  // Whether the run ended with exit code 0 and the document file exists, and its lines (split
  // at CR LF).
  bool saved = false;
  std::vector<std::string> lines;
};

// Runs the postrake program against host:port with its own empty TMPDIR below `dir`, writing
// the document to `document` (default: dir/export.xml). Checks what every run must hold:
// no file left in TMPDIR, the password in neither output stream, and a saved document that
// ends with CR LF and passes the schema. A non-empty `standard_output_file` takes the
// program's standard output instead of collecting it.
PostrakeRun RunPostrake(const TempDir& dir, const std::string& host, int port,
                        const std::string& user, const std::string& password,
                        std::filesystem::path document = {},
                        const std::string& standard_output_file = {});

// Lines of `lines` from the first equal to `first` up to and including the next equal to
// `last`; empty when `first` is missing.
std::vector<std::string> Block(const std::vector<std::string>& lines, const std::string& first,
                               const std::string& last, int occurrence = 1);

}  // namespace test_support
