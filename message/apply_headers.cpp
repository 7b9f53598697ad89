// Filling a message's header-derived fields from its raw header lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "message/comma_list.h"
#include "message/encoded_words.h"
#include "message/internet_date.h"
#include "message/message.h"
#include "message/mime_boundary.h"
#include "message/priority.h"

namespace message {

void Message::ApplyHeaders() {
  const HeaderList& headers = Headers();

  const std::string content_type = headers.GetHeaderValue("Content-Type");
  const std::string media_type(
      base::Trim(std::string_view(content_type).substr(0, content_type.find(';'))));
  SetContentType(media_type.empty() ? std::string("text/plain") : media_type);

  {
    const std::string upper = base::ToUpperAscii(content_type);
    const std::size_t at = upper.find("CHARSET=");
    std::string charset;
    if (at != std::string::npos) {
      const std::string_view after = std::string_view(upper).substr(at + 8);
      if (!after.empty() && after.front() == '"') {
        charset = std::string(after.substr(1, after.find('"', 1) - 1));
      } else {
        charset = std::string(after.substr(0, after.find(';')));
      }
    }
    SetCharSet(std::move(charset));
  }

  SetContentTransferEncoding(headers.GetHeaderValue("Content-Transfer-Encoding"));
  SetContentDisposition(headers.GetHeaderValue("Content-Disposition"));
  SetSubject(DecodeEncodedWords(headers.GetHeaderValue("Subject")));
  FromList().ParseAddresses(DecodeEncodedWords(headers.GetHeaderValue("From")));
  SetMessageId(headers.GetHeaderValue("Message-Id"));
  SplitCommaList(headers.GetHeaderValue("Newsgroups"), NewsGroups());
  Recipients().ParseAddresses(DecodeEncodedWords(headers.GetHeaderValue("To")));
  CCList().ParseAddresses(DecodeEncodedWords(headers.GetHeaderValue("Cc")));
  BccList().ParseAddresses(DecodeEncodedWords(headers.GetHeaderValue("Bcc")));
  SetOrganization(headers.GetHeaderValue("Organization"));

  ReceiptRecipient().SetText(headers.GetHeaderValue("Disposition-Notification-To"));
  if (ReceiptRecipient().Text().empty()) {
    ReceiptRecipient().SetText(headers.GetHeaderValue("Return-Receipt-To"));
  }

  SetReferences(headers.GetHeaderValue("References"));
  ReplyTo().ParseAddresses(headers.GetHeaderValue("Reply-To"));
  SetDate(ParseInternetDate(headers.GetHeaderValue("Date")));
  Sender().SetText(headers.GetHeaderValue("Sender"));

  const std::string priority = headers.GetHeaderValue("Priority");
  SetPriority(PriorityFromText(priority.empty() ? headers.GetHeaderValue("X-Priority") : priority));

  const std::string boundary = MimeBoundary::BoundaryParameter(content_type);
  if (!boundary.empty()) BoundaryStack().Push(boundary, -1);

  SetEncoding(headers.GetHeaderValue("MIME-Version").empty() ? mePlainText : meMIME);
}

}  // namespace message
