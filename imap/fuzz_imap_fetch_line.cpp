// Feeds one line each to the FETCH line, FETCH tail and SELECT parsers. The first byte picks
// the item list and the split mode, so every branch of the parsers is reached.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_line_record.h"
#include "imap/mailbox_status.h"
#include "net/mail_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  static constexpr std::array<std::string_view, 4> kItems = {"RFC822", "BODY[]", "BODY[HEADER]",
                                                             "UID"};
  const std::span<const std::string_view> items =
      (mode & 1) ? std::span<const std::string_view>(kItems) : std::span<const std::string_view>();

  imap::ImapLineRecord record;
  try {
    imap::ParseFetchLine(record, line, (mode & 2) ? "FETCH" : "", items);
  } catch (const net::MailError&) {
  }
  try {
    imap::ParseFetchTail(record, line);
  } catch (const net::MailError&) {
  }

  std::vector<std::string> parts;
  imap::SplitDataItems(line, parts, (mode & 4) != 0);
  std::size_t total = 0;
  for (const std::string& p : parts) total += p.size();
  if (total > line.size()) __builtin_trap();

  imap::MailboxStatus status;
  try {
    imap::ParseSelectReply(status, {std::string(line)}, [](const std::string&) {});
  } catch (const net::MailError&) {
  }
  imap::ParseStatusUnseen({std::string(line)});
  return 0;
}
