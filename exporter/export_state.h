#pragma once

// The state of an export of only what is new (POSTRAKE_STATE): which mailbox, which UIDVALIDITY,
// and the highest UID the last successful export wrote. A text file of four lines:
//
//   postrake state 1
//   mailbox <the mailbox name as given, UTF-8>
//   uidvalidity <the mailbox's UIDVALIDITY>
//   last-uid <the highest UID exported, 0 for none>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace exporter {

struct ExportState {
  std::string mailbox;
  std::uint32_t uid_validity = 0;
  std::uint32_t last_uid = 0;

  bool operator==(const ExportState&) const = default;
};

// A state file that exists but cannot be read or does not hold a state: the run must not guess
// (a silent full export, or none). The text says which file and why.
class StateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's text for `state` (lines ended by LF).
std::string FormatExportState(const ExportState& state);
// The state in `text`, or nullopt when it is not exactly the four lines above (LF or CR LF line
// ends; numbers in decimal; UIDVALIDITY from 1, UIDs from 0, both at most 4294967295).
std::optional<ExportState> ParseExportState(std::string_view text);

// The state in the file `path`; nullopt when there is no such file (a first run). Raises
// StateFileError for any other file that cannot be read (a folder, no permission, more than
// 64 KiB, a damaged text).
std::optional<ExportState> ReadExportState(const std::string& path);

// Replaces the file `path` with `state` in one step, as the document is saved (see
// DocumentFile): written to a private temporary file beside it, flushed to disk and renamed
// over it, mode 0600 unless the user's own file had other permissions. Raises net::FileError
// when it cannot; the previous file is then as it was.
void SaveExportState(const std::string& path, const ExportState& state);

}  // namespace exporter
