#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"
#include "imap/protocol_trace.h"

namespace exporter {

// The protocol trace of POSTRAKE_TRACE: one line per line sent ("C: ") or received ("S: "), per
// literal ("S: {<size> bytes} <its first line>") and per event ("-- "), each after a local time
// stamp with milliseconds, written as it happens so that a trace of a run that hangs shows where.
// Every line passes through `filter` (the password in any form the log-in sent it in becomes
// "********") and has its control characters replaced, so the file can be read on a terminal.
//
// The file is created with mode 0600, or emptied when it is the user's own regular file (and
// then set to 0600: it holds private mail); a symbolic link is not followed and any other file
// is refused. A write that fails ends the tracing, not the run.
class TraceFile final : public imap::ProtocolTrace {
 public:
  using Filter = std::function<std::string(std::string)>;

  // Throws net::FileError naming the file when it cannot be opened as above.
  TraceFile(const std::string& path, Filter filter);

  void Sent(std::string_view line) override;
  void Received(std::string_view line) override;
  void ReceivedLiteral(std::int64_t size, std::string_view first_line) override;
  void Note(std::string_view what) override;

 private:
  void Write(std::string_view direction, std::string_view text);

  base::FileDescriptor file_;
  Filter filter_;
};

}  // namespace exporter
