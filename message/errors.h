#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "net/mail_error.h"

namespace message {

// Raised when the abstract part base itself is constructed instead of one of its subclasses.
class CannotCreateMessagePartError : public net::MailError {
 public:
  static constexpr std::string_view kText =
      "MessagePart can not be created.  Use descendant classes. ";
  CannotCreateMessagePartError() : MailError(std::string(kText)) {}
};

// An address text that cannot be split into name and address: an "@" after the closing ">".
class EmailParseError : public net::MailError {
 public:
  static constexpr std::string_view kOutsideAddress = "@ Outside address";
  EmailParseError() : MailError(std::string(kOutsideAddress)) {}
  explicit EmailParseError(const std::string& message) : MailError(message) {}
};

// A message, or one of its attachments, cannot be loaded. Use the named constructors for the
// two fixed texts.
class MessageCannotLoadError : public net::MailError {
 public:
  explicit MessageCannotLoadError(const std::string& message) : MailError(message) {}

  // "Cannot load message from file <path>": the file to load does not exist.
  static MessageCannotLoadError CannotLoadFile(const std::string& path) {
    return MessageCannotLoadError("Cannot load message from file " + path);
  }
  // "Attachment <path> is blocked.": the content file vanished right after it was written.
  static MessageCannotLoadError AttachmentBlocked(const std::string& path) {
    return MessageCannotLoadError("Attachment " + path + " is blocked.");
  }
};

// A BinHex block handed to the decoder lacks one of the colons that frame it.
class MissingColonError : public net::MailError {
 public:
  static constexpr std::string_view kStartingText =
      "Block passed to BinHex4Decoder.Decode is missing a starting colon :";
  static constexpr std::string_view kTerminatingText =
      "Block passed to BinHex4Decoder.Decode is missing a terminating colon :";

  explicit MissingColonError(std::string_view text) : MailError(std::string(text)) {}
  static MissingColonError Starting() { return MissingColonError(kStartingText); }
  static MissingColonError Terminating() { return MissingColonError(kTerminatingText); }
};

// An index outside a list: std::out_of_range "List index out of bounds (<index>)".
[[noreturn]] inline void ThrowListIndexError(int index) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// Fixed texts of failures the message reader raises as a plain net::MailError.
inline constexpr std::string_view kUnknownMessagePartTypeText = "Unknown Message Part Type.";
inline constexpr std::string_view kUnrecognizedUueSchemeText = "Unrecognized UUE encoding scheme.";
inline constexpr std::string_view kErrorSavingAttachmentText = "Error saving attachment.";

// Texts of faults the reader notes on the message (Message::NoteReadFault) and reads on after.
inline constexpr std::string_view kHeaderLineLeftOutText =
    "Max line length exceeded: a header line over 16384 bytes was left out.";
inline constexpr std::string_view kLineCutText =
    "Max line length exceeded: a line over 16384 bytes was cut into lines of 16384 bytes.";

}  // namespace message
