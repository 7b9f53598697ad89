#pragma once

#include <string>

#include "net/byte_stream.h"

namespace message {

class Message;

// Loads the message stored in the file `path` into `msg` (cleared first). A missing file
// raises MessageCannotLoadError and leaves `msg` untouched. Every error raised while reading
// is a net::MailError.
void LoadMessageFile(Message& msg, const std::string& path, bool headers_only = false);

// Loads from the current position of `stream` to its end. The stream stays the caller's.
void LoadMessageStream(Message& msg, net::ByteStream& stream, bool headers_only = false);

}  // namespace message
