#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "message/message.h"
#include "message/message_types.h"
#include "message/string_list.h"

namespace exporter {

// "dd.mm.yyyy" and "hh:mm:ss" (24-hour clock) of a broken-down local time.
std::string FormatDocumentDate(const std::tm& local);
std::string FormatDocumentTime(const std::tm& local);

// "Highest", "" (mpHigh has no text of its own), "Normal", "Low", "Lowest".
std::string PriorityText(message::MessagePriority priority);

// The flag words present, in the order answered, flagged, deleted, draft, seen, recent,
// separated by one blank; "none" when there are none.
std::string FlagText(message::MessageFlagSet flags);

// A value or body line (UTF-8) as the document, declared ISO-8859-1, carries it: "&", "<" and
// ">" become entities, CR and LF become "&#13;" and "&#10;" so that an element keeps its line
// and reads back unchanged (body lines never hold either, being split at every line break),
// and the control characters XML 1.0 forbids (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F,
// and U+FFFE, U+FFFF) are dropped. U+0080-U+00FF are written as one byte each; every
// character above is a decimal character reference ("&#8364;" for the euro sign). A byte that
// is not part of a UTF-8 sequence is written as it is, so it reads as its ISO-8859-1
// character.
std::string EscapeValue(std::string_view value);

// Appends `lines` to `body_lines` as if both were joined with CR LF after every line and the
// result split again at CR LF, lone CR and lone LF: lines never merge at the seam, empty lines
// stay, and a line holding a CR or LF comes out as two or more lines. Text after a NUL byte is
// kept.
void AppendBodyLines(message::StringList& body_lines, const message::StringList& lines);

// Where the bytes of the export document go as it grows: the file being written
// (DocumentFile), or, in tests, memory.
class DocumentSink {
 public:
  virtual ~DocumentSink() = default;
  // Takes the next bytes of the document. A sink that fails keeps the failure to itself and
  // reports it when the document is to be saved, so that a run goes on as it would have.
  virtual void Write(std::string_view bytes) = 0;
};

// The export document, built line by line and handed to its sink as it grows, so it is never
// held in memory as a whole. Every value and body line goes through EscapeValue, so the
// document is well-formed XML whatever the messages hold; every line ends with CR LF.
class ExportDocument {
 public:
  // `sink` must outlive the document.
  explicit ExportDocument(DocumentSink& sink) : sink_(sink) {}
  ExportDocument(const ExportDocument&) = delete;
  ExportDocument& operator=(const ExportDocument&) = delete;

  // The declaration, the root start tag, and the date and time lines (already formatted).
  void AppendHead(std::string_view date, std::string_view time);
  // "sucess" when the connection was established, "failed" otherwise.
  void AppendConnection(bool established);
  // The message count and unseen count of the selected inbox.
  void AppendMailboxCounts(std::int32_t message_count, std::int32_t unseen_count);
  // The message count line with 0, for a collection without messages.
  void AppendNoMessages();
  // The message start line and the number, priority, flag and subject lines of a message.
  void AppendMessageHead(int number, message::MessagePriority priority,
                         message::MessageFlagSet flags, std::string_view subject);
  // The same with the values of the message as the first fetch gave it.
  void AppendMessageHead(int number, const message::Message& first_fetch);
  // The sender, recipients, copy recipients, attachments and body of the message as the
  // second fetch gave it. Starts the message's body lines and attachment numbering afresh.
  // Non-const because reading From gives even a message without sender an (empty) item.
  void AppendMessageDetails(message::Message& second_fetch);
  void AppendMessageEnd();
  // The root end tag.
  void AppendEnd();

  // How many lines have been written so far.
  int LineCount() const { return line_count_; }

 private:
  void Append(std::string_view bytes);
  void AppendLine(std::string_view fixed_text);
  void AppendValueLine(std::string_view start, std::string_view value, std::string_view end);
  void AppendNumberLine(std::string_view start, std::int64_t number, std::string_view end);
  void AppendAddressLines(const message::EmailAddressItem& item);
  void AppendAddressList(std::string_view count_start, std::string_view count_end,
                         std::string_view block_start, std::string_view block_end,
                         const message::EmailAddressList& list);

  DocumentSink& sink_;
  int line_count_ = 0;
  // Per-message working state of AppendMessageDetails.
  message::StringList body_lines_;
  std::int32_t attachment_counter_ = 0;
};

}  // namespace exporter
