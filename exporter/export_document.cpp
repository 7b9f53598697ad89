/*
 * Turns mail messages into the lines of an XML document and passes each piece to a sink as soon as
 * it is formed. The free functions convert single values, and ExportDocument sets the results
 * between fixed element texts. Lines end in AppendLine or AppendValueLine, which add the CR LF and
 * keep the line count. The caller supplies the order: head, connection, counts, then for each
 * message its head, optional details and end, and last the root end tag; nothing here checks it.
 * Body lines and the attachment number are kept only while one message's details are written.
 */
#include "exporter/export_document.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/ascii.h"
#include "base/utf8.h"

namespace exporter {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Control bytes that XML 1.0 does not allow anywhere in a document.
bool IsForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// A character from U+0080 up: one byte under the declared ISO-8859-1 where it has one, else a
// character reference. U+FFFE and U+FFFF are no XML characters, not even as a reference, so
// they are dropped like the forbidden controls.
void AppendCharacter(char32_t code, std::string& out) {
  // ISO-8859-1 codes equal the first 256 code points, so a cast is enough: U+00E9 becomes the byte
  // E9, while U+20AC becomes the text "&#8364;".
  if (code <= 0xFF) {
    out += static_cast<char>(code);
  } else if (code != 0xFFFE && code != 0xFFFF) {
    out += "&#";
    out += std::to_string(static_cast<std::uint32_t>(code));
    out += ';';
  }
}

}  // namespace

std::string EscapeValue(std::string_view text) {
  // Body text is most of a document and nearly all of it passes unchanged, so the runs
  // between bytes that need care are copied whole.
  std::string out;
  // Only a first guess: entities and references can make the result longer, and the string then
  // grows by itself.
  out.reserve(text.size());
  // Invariant: the bytes from run_start up to i pass unchanged but are not yet in `out`;
  // everything before run_start has been dealt with.
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>') {
      ++i;
      continue;
    }
    // The pending run must go out before the replacement, or the order would change. For "a<b"
    // this copies "a" at i = 1, "&lt;" follows, and the "b" is left for the copy after the loop.
    out.append(text.substr(run_start, i - run_start));
    if (c >= 0x80) {
      const base::Utf8Char character = base::DecodeUtf8At(text, i);
      // Stepping over one byte only lets the next byte be tried as the start of a sequence of its
      // own.
      if (character.length == 0) {
        out += static_cast<char>(c);  // not UTF-8: the byte as it was
        ++i;
      } else {
        AppendCharacter(character.code, out);
        // The whole sequence is skipped even when AppendCharacter dropped the character, so its
        // later bytes are not taken for stray ones.
        i += character.length;
      }
      run_start = i;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // An XML parser reads a literal CR or CR LF as LF, so only references keep the kinds of line
      // break apart.
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:
        // Of the controls only the tab is still kept here, as CR and LF have their own cases.
        if (!IsForbiddenControl(c)) out += static_cast<char>(c);
        break;
    }
    ++i;
    run_start = i;
  }
  // When the last byte was replaced or dropped, run_start equals the size and this adds nothing.
  out.append(text.substr(run_start));
  return out;
}

namespace {

// Pads with a zero to two places, so 5 gives "05"; a longer number is not cut.
std::string TwoDigits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

// std::tm counts months from 0 and years from 1900: tm_mon 2 and tm_year 124 with day 7 give
// "07.03.2024".
std::string FormatDocumentDate(const std::tm& local) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900);
  return buffer;
}

std::string FormatDocumentTime(const std::tm& local) {
  return TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec);
}

std::string PriorityText(message::MessagePriority priority) {
  switch (priority) {
    case message::mpHighest:
      return "Highest";
    case message::mpHigh:
      return "";
    case message::mpNormal:
      return "Normal";
    case message::mpLow:
      return "Low";
    case message::mpLowest:
      return "Lowest";
  }
  // Reached only by a value outside the listed priorities.
  return "";
}

std::string FlagText(message::MessageFlagSet flags) {
  // The order of this table is the order of the words in the text, whatever order the flags were
  // set in.
  static constexpr struct {
    message::MessageFlag flag;
    std::string_view word;
  } kWords[] = {
      {message::flAnswered, "answered "}, {message::flFlagged, "flagged "},
      {message::flDeleted, "deleted "},   {message::flDraft, "draft "},
      {message::flSeen, "seen "},         {message::flRecent, "recent "},
  };
  std::string text;
  for (const auto& entry : kWords) {
    if (flags.Contains(entry.flag)) text += entry.word;
  }
  // Each word brings its own trailing blank, so only the last one has to go: "answered seen "
  // becomes "answered seen".
  text = std::string(base::Trim(text));
  return text.empty() ? "none" : text;
}

void AppendBodyLines(message::StringList& body_lines, const message::StringList& lines) {
  // Each appended line is followed by CR LF in the joined text, so splitting the join is the
  // same as splitting every line on its own, a break at its very end giving one more (empty)
  // line. Doing it line by line keeps the cost linear in the body's size.
  for (const std::string& line : lines) {
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < line.size()) {
      const char c = line[pos];
      if (c != '\r' && c != '\n') {
        ++pos;
        continue;
      }
      body_lines.Add(line.substr(start, pos - start));
      ++pos;
      // CR LF counts as one break: "a\r\nb" adds "a" at pos 1, moves start to 3 and leaves "b" for
      // the end.
      if (c == '\r' && pos < line.size() && line[pos] == '\n') ++pos;
      start = pos;
    }
    // Added even when empty, so an empty line stays a line and "abc\r" gives "abc" and "".
    body_lines.Add(line.substr(start));
  }
}

void ExportDocument::Append(std::string_view bytes) { sink_.Write(bytes); }

// Writes the text unescaped, so a caller with message text must put it through EscapeValue first.
void ExportDocument::AppendLine(std::string_view fixed_text) {
  Append(fixed_text);
  Append(kCrLf);
  ++line_count_;
}

// Only the value is escaped; start and end are markup. An escaped value holds no CR or LF, so this
// is exactly one line.
void ExportDocument::AppendValueLine(std::string_view start, std::string_view value,
                                     std::string_view end) {
  Append(start);
  Append(EscapeValue(value));
  Append(end);
  Append(kCrLf);
  ++line_count_;
}

void ExportDocument::AppendNumberLine(std::string_view start, std::int64_t number,
                                      std::string_view end) {
  AppendValueLine(start, std::to_string(number), end);
}

void ExportDocument::AppendHead(std::string_view date, std::string_view time) {
  AppendLine(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)");
  AppendLine(R"(<postrake_Export xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
             R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)");
  AppendValueLine("  <postrake_Date>", date, "</postrake_Date>");
  AppendValueLine("  <postrake_Time>", time, "</postrake_Time>");
}

void ExportDocument::AppendConnection(bool established) {
  AppendLine(established ? "  <postrake_Connect>sucess</postrake_Connect>"
                         : "  <postrake_Connect>failed</postrake_Connect>");
}

void ExportDocument::AppendMailboxCounts(std::int32_t message_count, std::int32_t unseen_count) {
  AppendNumberLine("  <postrake_MessageCout>", message_count, "</postrake_MessageCout>");
  AppendNumberLine("  <postrake_MessagesUnseen>", unseen_count, "</postrake_MessagesUnseen>");
}

// Writes the same element as the first line of AppendMailboxCounts, so calling both gives it
// twice.
void ExportDocument::AppendNoMessages() {
  AppendLine("  <postrake_MessageCout>0</postrake_MessageCout>");
}

// Leaves the message element open; AppendMessageEnd must follow, with or without details in
// between.
void ExportDocument::AppendMessageHead(int number, message::MessagePriority priority,
                                       message::MessageFlagSet flags, std::string_view subject) {
  AppendLine("    <postrake_Message>");
  AppendNumberLine("      <postrake_MessageNo>", number, "</postrake_MessageNo>");
  AppendValueLine("      <postrake_PriorityInfo>", PriorityText(priority),
                  "</postrake_PriorityInfo>");
  AppendValueLine("      <postrake_FlagInfo>", FlagText(flags), "</postrake_FlagInfo>");
  AppendValueLine("      <postrake_Subject>", subject, "</postrake_Subject>");
}

void ExportDocument::AppendMessageHead(int number, const message::Message& first_fetch) {
  AppendMessageHead(number, first_fetch.Priority(), first_fetch.Flags(), first_fetch.Subject());
}

void ExportDocument::AppendAddressLines(const message::EmailAddressItem& item) {
  AppendValueLine("        <postrake_Adresss>", item.Address(), "</postrake_Adresss>");
  AppendValueLine("        <postrake_Name>", item.Name(), "</postrake_Name>");
  AppendValueLine("        <postrake_Text>", item.Text(), "</postrake_Text>");
  AppendValueLine("        <postrake_Domain>", item.Domain(), "</postrake_Domain>");
}

void ExportDocument::AppendAddressList(std::string_view count_start, std::string_view count_end,
                                       std::string_view block_start, std::string_view block_end,
                                       const message::EmailAddressList& list) {
  // An empty list leaves out its count line too.
  if (list.Count() == 0) return;
  AppendNumberLine(count_start, list.Count(), count_end);
  for (int k = 0; k < list.Count(); ++k) {
    AppendLine(block_start);
    AppendNumberLine("        <postrake_No>", k + 1, "</postrake_No>");
    AppendAddressLines(list[k]);
    AppendLine(block_end);
  }
}

void ExportDocument::AppendMessageDetails(message::Message& second_fetch) {
  // One ExportDocument serves many messages; without this reset a message would carry on the body
  // and numbering of the one before.
  body_lines_.Clear();
  attachment_counter_ = 0;

  // Written even without a sender, then with four empty elements, unlike the lists below.
  AppendLine("      <postrake_From>");
  AppendAddressLines(second_fetch.From());
  AppendLine("      </postrake_From>");

  AppendAddressList("      <postrake_RecipientCount>", "</postrake_RecipientCount>",
                    "      <postrake_Recipient>", "      </postrake_Recipient>",
                    second_fetch.Recipients());
  AppendAddressList("      <postrake_CCCount>", "</postrake_CCCount>", "      <postrake_CC>",
                    "      </postrake_CC>", second_fetch.CCList());

  if (!second_fetch.Body().Empty()) AppendBodyLines(body_lines_, second_fetch.Body());

  const message::MessageParts& parts = second_fetch.MessageParts();
  // Attachments are written at once while text is only gathered, so the body element follows all
  // attachments whatever the order of the parts. A part of neither type gives no line.
  for (int i = 0; i < parts.Count(); ++i) {
    const message::MessagePart& part = parts[i];
    if (const auto* attachment = dynamic_cast<const message::Attachment*>(&part)) {
      // Counts attachments, not parts, so a text part between two of them leaves no gap.
      ++attachment_counter_;
      AppendLine("      <postrake_Attachment>");
      AppendNumberLine("        <postrake_No>", attachment_counter_, "</postrake_No>");
      AppendValueLine("        <postrake_Filename>", attachment->FileName(),
                      "</postrake_Filename>");
      AppendValueLine("        <postrake_Description>", attachment->ContentDescription(),
                      "</postrake_Description>");
      AppendValueLine("        <postrake_Location>", attachment->ContentLocation(),
                      "</postrake_Location>");
      AppendLine("      </postrake_Attachment>");
    } else if (const auto* text_part = dynamic_cast<const message::TextPart*>(&part)) {
      AppendBodyLines(body_lines_, text_part->Body());
    }
  }

  if (!body_lines_.Empty()) {
    AppendLine("      <postrake_Body>");
    // No indentation is added, since blanks here would become part of the body's text.
    for (const std::string& line : body_lines_) AppendLine(EscapeValue(line));
    AppendLine("      </postrake_Body>");
  }
}

void ExportDocument::AppendMessageEnd() { AppendLine("    </postrake_Message>"); }

void ExportDocument::AppendEnd() { AppendLine("</postrake_Export>"); }

}  // namespace exporter
