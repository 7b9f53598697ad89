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

// Reads out the inbox of the account in `settings` over IMAP and writes the export document
// as it grows into a private temporary file beside settings.file_name, which replaces that
// file only when the run has come to its end: until then, and whenever saving fails, an
// existing file of that name stays as it was. Returns the exit code:
//   0 when the document was saved, and also when saving failed (the line "postrake error:
//     xml-file could not be saved" then goes to the output);
//   1 when the run was ended by an error (connection, TLS, protocol, a server silent for longer
//     than settings.timeout, writing the output): one line "postrake: " and the error's text
//     goes to the error stream and no document is saved. When logging out afterwards fails
//     too, the first error is the one reported. A server that offers no STARTTLS on a port
//     other than 993, unless settings.tls allows plain text, is such an error: nothing is sent
//     after the question for its capabilities, and the line names POSTRAKE_TLS;
//   2 when the server refused the log-in or the inbox: the document (the connection line and
//     nothing after it) is saved as for 0, and one line "postrake: log-in refused: <the
//     server's reason>" or "postrake: inbox could not be opened: <the server's reason>" goes
//     to the error stream.
// A message that could not be read whole still gets its block; one warning line naming the
// message number and the error goes to the error stream. Every temporary file of the run
// lives in a private folder (base::RunTempFolder) that is gone when this returns. The
// password appears in no output, in none of the forms the log-in sent it in (see
// WithoutPassword), and text from the server or from messages reaches the error stream with
// its control characters replaced (base::TerminalSafe).
int RunExport(const ExportSettings& settings, const ExportStreams& streams);

// RunExport with the process's standard output and standard error, showing progress when
// standard error is a terminal.
int RunExport(const ExportSettings& settings);

}  // namespace exporter
