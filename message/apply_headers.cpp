// Filling a message's header-derived fields from its raw header lines.
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "message/charset_converter.h"
#include "message/comma_list.h"
#include "message/encoded_words.h"
#include "message/internet_date.h"
#include "message/message.h"
#include "message/mime_boundary.h"
#include "message/priority.h"
#include "net/mail_error.h"

namespace message {
namespace {

// Runs `apply` for one field. A field that cannot be parsed keeps what was read of it, and
// its fault is noted, so that it costs neither the other fields nor the body.
template <typename Apply>
void ApplyField(Message& msg, Apply apply) {
  try {
    apply();
  } catch (const net::MailError& error) {
    msg.NoteReadFault(error.what());
  }
}

}  // namespace

void Message::ApplyHeaders() {
  const HeaderList& headers = Headers();
  // An encoded word that cannot be decoded stays as written, and its fault is noted.
  auto decoded = [&](std::string_view name) {
    std::string fault;
    std::string text = DecodeEncodedWords(headers.GetHeaderValue(name), &fault);
    if (!fault.empty()) NoteReadFault(fault);
    return text;
  };

  const std::string content_type = headers.GetHeaderValue("Content-Type");
  const std::string media_type(
      base::Trim(std::string_view(content_type).substr(0, content_type.find(';'))));
  // No type, or one without a subtype ("text"), is plain text.
  SetContentType(media_type.empty() || !IsMediaType(media_type) ? std::string("text/plain")
                                                                : media_type);
  SetCharSet(base::ToUpperAscii(CharSetParameter(content_type)));

  SetContentTransferEncoding(headers.GetHeaderValue("Content-Transfer-Encoding"));
  SetContentDisposition(headers.GetHeaderValue("Content-Disposition"));
  SetSubject(decoded("Subject"));
  ApplyField(*this, [&] { FromList().ParseAddresses(decoded("From")); });
  SetMessageId(headers.GetHeaderValue("Message-Id"));
  SplitCommaList(headers.GetHeaderValue("Newsgroups"), NewsGroups());
  ApplyField(*this, [&] { Recipients().ParseAddresses(decoded("To")); });
  ApplyField(*this, [&] { CCList().ParseAddresses(decoded("Cc")); });
  ApplyField(*this, [&] { BccList().ParseAddresses(decoded("Bcc")); });
  SetOrganization(headers.GetHeaderValue("Organization"));

  // The addresses below are not decoded, only read as header text.
  ApplyField(*this, [&] {
    ReceiptRecipient().SetText(
        HeaderTextToUtf8(headers.GetHeaderValue("Disposition-Notification-To")));
  });
  if (ReceiptRecipient().Text().empty()) {
    ApplyField(*this, [&] {
      ReceiptRecipient().SetText(HeaderTextToUtf8(headers.GetHeaderValue("Return-Receipt-To")));
    });
  }

  SetReferences(headers.GetHeaderValue("References"));
  ApplyField(*this, [&] {
    ReplyTo().ParseAddresses(HeaderTextToUtf8(headers.GetHeaderValue("Reply-To")));
  });
  SetDate(ParseInternetDate(headers.GetHeaderValue("Date")));
  ApplyField(*this, [&] { Sender().SetText(HeaderTextToUtf8(headers.GetHeaderValue("Sender"))); });

  const std::string priority = headers.GetHeaderValue("Priority");
  SetPriority(PriorityFromText(priority.empty() ? headers.GetHeaderValue("X-Priority") : priority));

  const std::string boundary = MimeBoundary::BoundaryParameter(content_type);
  if (!boundary.empty()) BoundaryStack().Push(boundary, -1);

  SetEncoding(headers.GetHeaderValue("MIME-Version").empty() ? mePlainText : meMIME);
}

}  // namespace message
