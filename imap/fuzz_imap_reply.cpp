// Feeds newline-separated server lines to the reply parser, then filters the result with a
// fixed set of expected words, as a command would.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_errors.h"
#include "imap/imap_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    lines.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  static constexpr std::array<std::string_view, 6> kExpected = {"FLAGS",  "OK",           "EXISTS",
                                                                "RECENT", "[READ-WRITE]", "FETCH"};
  imap::ImapReply reply;
  try {
    reply.ParseReplyLines(lines);
  } catch (const imap::ImapReplyError&) {
  }
  reply.KeepExpectedLines(kExpected);
  for (const std::string& line : reply.Text()) {
    if (!imap::StartsWithExpected(line, kExpected)) __builtin_trap();
  }
  if (!imap::ImapReply::IsValidCode(reply.Code())) __builtin_trap();
  return 0;
}
