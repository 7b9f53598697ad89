/*
 * Turns the position of an export into four text lines and back, and loads and stores that text as
 * a file. ReadExportState opens the file, bounds its size and hands the text to ParseExportState,
 * which checks the number of lines, their order and the ranges of the numbers. A missing file
 * comes back as nullopt while other failures to read or parse throw StateFileError, so a caller
 * can tell a first run from a damaged state. SaveExportState formats the state and leaves
 * replacing the file to DocumentFile.
 */
#include "exporter/export_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_descriptor.h"
#include "base/strict_integer.h"
#include "base/terminal_text.h"
#include "exporter/document_file.h"

namespace exporter {
namespace {

constexpr std::string_view kFirstLine = "postrake state 1";
constexpr std::size_t kMaxStateFile = 65536;

std::optional<std::uint32_t> Number(std::string_view text, std::uint32_t minimum) {
  // Ten characters are enough for 4294967295. The digit check below refuses signs and blanks,
  // which leaves the range to ParseStrictInteger: 4294967296 also has ten digits and is refused
  // there.
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::optional<std::int64_t> value = base::ParseStrictInteger(text, minimum, 4294967295LL);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw StateFileError("the state file " + base::TerminalSafe(path) + " cannot be used: " + why);
}

}  // namespace

std::string FormatExportState(const ExportState& state) {
  return std::string(kFirstLine) + "\nmailbox " + state.mailbox + "\nuidvalidity " +
         std::to_string(state.uid_validity) + "\nlast-uid " + std::to_string(state.last_uid) + "\n";
}

std::optional<ExportState> ParseExportState(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;  // every line ends with a break
    std::string_view line = text.substr(0, lf);
    // Only one CR is dropped; another one left at the end of the mailbox name is caught by the
    // check further down.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  if (lines.size() != 4 || lines[0] != kFirstLine) return std::nullopt;
  const auto value = [&](std::size_t index,
                         std::string_view key) -> std::optional<std::string_view> {
    // In "uidvalidity 7" the key takes 11 characters, so the blank is at index 11 and the value
    // starts at 12. The size is compared before that index is read, which keeps a bare key from
    // being read past its end. "mailbox " passes with an empty value, hence the separate check for
    // an empty name.
    if (!lines[index].starts_with(key) || lines[index].size() <= key.size() ||
        lines[index][key.size()] != ' ') {
      return std::nullopt;
    }
    return lines[index].substr(key.size() + 1);
  };
  const std::optional<std::string_view> mailbox = value(1, "mailbox");
  const std::optional<std::string_view> validity = value(2, "uidvalidity");
  const std::optional<std::string_view> last = value(3, "last-uid");
  if (!mailbox || mailbox->empty() || !validity || !last) return std::nullopt;
  if (mailbox->find('\0') != std::string_view::npos ||
      mailbox->find('\r') != std::string_view::npos) {
    return std::nullopt;
  }
  ExportState state;
  state.mailbox = std::string(*mailbox);
  const std::optional<std::uint32_t> uid_validity = Number(*validity, 1);
  const std::optional<std::uint32_t> last_uid = Number(*last, 0);
  if (!uid_validity || !last_uid) return std::nullopt;
  state.uid_validity = *uid_validity;
  state.last_uid = *last_uid;
  return state;
}

std::optional<ExportState> ReadExportState(const std::string& path) {
  // No link is followed and nothing but a regular file is read, so a planted FIFO or device
  // cannot hold the run.
  const base::FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.IsOpen()) {
    if (errno == ENOENT) return std::nullopt;
    Fail(path, std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) Fail(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Fail(path, "it is not a regular file");
  if (st.st_size > static_cast<off_t>(kMaxStateFile)) Fail(path, "it is larger than 64 KiB");
  // One byte more than fstat reported: a file of 50 bytes gets a buffer of 51, and read returns 0
  // with that byte still free. A file that grew in the meantime fills the buffer and is refused
  // instead of being cut short.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = ::read(file.Get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, std::strerror(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled == text.size()) Fail(path, "it is larger than 64 KiB");
  }
  text.resize(filled);
  std::optional<ExportState> state = ParseExportState(text);
  if (!state) Fail(path, "it does not hold a postrake state");
  return state;
}

void SaveExportState(const std::string& path, const ExportState& state) {
  DocumentFile file(path);
  file.Write(FormatExportState(state));
  file.Commit();
}

}  // namespace exporter
