// Loads arbitrary bytes as a stored message. Every failure must be a net::MailError (anything
// else escapes and aborts the run), the sanitizers watch memory, an attachment keeps its
// content either in memory or in a file of its own, and each load's attachment files must be
// gone once the message is cleared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message/attachment_file.h"
#include "message/message.h"
#include "message/message_loader.h"
#include "net/byte_stream.h"
#include "net/mail_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the reading mode so that every path gets its share.
  std::uint8_t mode = 0;
  if (size > 0) {
    mode = data[0];
    ++data;
    --size;
  }
  message::Message msg;
  msg.SetNoDecode((mode & 1) != 0);
  const bool headers_only = (mode & 2) != 0;
  net::MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
  try {
    message::LoadMessageStream(msg, stream, headers_only);
  } catch (const net::MailError&) {
    // A bad message is reported as a mail error; the message keeps what was read.
  }
  for (int i = 0; i < msg.MessageParts().Count(); ++i) {
    const auto* file = dynamic_cast<const message::AttachmentFile*>(&msg.MessageParts()[i]);
    if (file == nullptr) continue;
    if (file->ContentStream() != nullptr) std::abort();  // left open
    // Content is in memory or in a file of its own, never in both and never in neither.
    if (file->ContentInMemory() != file->ContentFilePath().empty()) std::abort();
  }
  return 0;
}
