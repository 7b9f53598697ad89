#pragma once

#include <cstdio>

#include "exporter/command_line.h"

namespace exporter {

// Where a run writes besides the document.
struct ExportStreams {
  // The save error line goes here, ended by CR LF.
  std::FILE* output = stdout;
  // Warnings, the progress line and the report of an unhandled error go here.
  std::FILE* error = stderr;
  // Whether to keep a one-line progress indicator ("messages done of total") on `error`
  // while the messages are fetched; it is cleared again before anything else is written.
  bool progress = false;
};

// Reads out the inbox of the account in `settings` over IMAP and saves the export document
// to settings.file_name in one piece, after the conversation has ended. Returns the exit
// code:
//   0 when the document was saved, and also when saving failed (the line "postrake error:
//     xml-file could not be saved" then goes to the output);
//   1 when the run was ended by an error (connection, TLS, protocol, writing the output): one
//     line "postrake: " and the error's text goes to the error stream, no document is saved
//     and an existing file of that name is left as it was. When logging out afterwards
//     fails too, the first error is the one reported. A server that offers no STARTTLS on a
//     port other than 993, unless settings.tls allows plain text, is such an error: nothing
//     is sent after the question for its capabilities, and the line names POSTRAKE_TLS.
// A message that could not be read whole still gets its block; one warning line naming the
// message number and the error goes to the error stream. The password appears in no output,
// in none of the forms the log-in sent it in (see WithoutPassword).
int RunExport(const ExportSettings& settings, const ExportStreams& streams);

// RunExport with the process's standard output and standard error, showing progress when
// standard error is a terminal.
int RunExport(const ExportSettings& settings);

}  // namespace exporter
