/*
 * Gives a message part its MIME properties by reading and writing its header lines directly, so a
 * getter reflects whatever the lines hold at that moment. Text parts and attachments narrow the
 * Content-Type value to the text before the first semicolon, and the functions at the end pull
 * parameters out of the full value or work out a default media type. Attachment content is copied
 * in a fixed order of open, read and close, with the storage itself left to subclasses. The
 * ContentType, CharSet and ContentTransfer fields are separate values that nothing here keeps in
 * step with the headers.
 */
#include "message/message_part.h"

#include <cstddef>
#include <optional>

#include "base/ascii.h"
#include "message/errors.h"
#include "message/message.h"
#include "message/message_parts.h"
#include "message/mime_parameters.h"

namespace message {
namespace {

// The text before the first ";" (all of it when there is none), untrimmed.
std::string BeforeSemicolon(std::string_view value) {
  return std::string(value.substr(0, value.find(';')));
}

}  // namespace

// ---- MessagePart ----------------------------------------------------------------------

MessagePart::MessagePart(MessageParts* collection) : collection_(collection) {
  throw CannotCreateMessagePartError();
}

// The tag only selects this overload, which does not throw. The pointer is stored and nothing
// more: constructing a part does not enter it in the collection.
MessagePart::MessagePart(MessageParts* collection, SubclassTag) : collection_(collection) {}

// Looked up on each call rather than stored, because removing an earlier part shifts the positions
// of the later ones.
int MessagePart::Index() const { return collection_ ? collection_->IndexOf(*this) : -1; }

std::string MessagePart::ReadContentTypeHeader() const {
  return headers_.GetHeaderValue("Content-Type");
}

std::string MessagePart::ReadTransferHeader() const {
  return headers_.GetHeaderValue("Content-Transfer-Encoding");
}

std::string MessagePart::ContentID() const { return headers_.GetHeaderValue("Content-ID"); }

std::string MessagePart::ContentLocation() const {
  return headers_.GetHeaderValue("Content-Location");
}

void MessagePart::WriteContentTypeHeader(std::string_view value) {
  headers_.SetHeaderValue("Content-Type", value);
}

void MessagePart::WriteTransferHeader(std::string_view value) {
  headers_.SetHeaderValue("Content-Transfer-Encoding", value);
}

void MessagePart::SetContentID(std::string_view value) {
  headers_.SetHeaderValue("Content-ID", value);
}

void MessagePart::SetContentLocation(std::string_view value) {
  headers_.SetHeaderValue("Content-Location", value);
}

std::string MessagePart::ContentDescription() const {
  return headers_.GetHeaderValue("Content-Description");
}

void MessagePart::SetContentDescription(std::string_view value) {
  headers_.SetHeaderValue("Content-Description", value);
}

// ---- TextPart -------------------------------------------------------------------------

TextPart::TextPart(MessageParts* collection, const StringList* lines)
    : MessagePart(collection, SubclassTag{}) {
  // Copies the lines, so the caller keeps its own list; a null pointer leaves the body empty.
  if (lines) body_ = *lines;
}

void TextPart::SetHeaderCharSet(std::string_view charset) {
  // The overridden ReadContentTypeHeader returns the value without parameters, so the old charset
  // and any other parameter are dropped before the new one is appended.
  Headers().SetHeaderValue("Content-Type",
                           ReadContentTypeHeader() + "; CHARSET=\"" + std::string(charset) + "\"");
}

std::string TextPart::ReadContentTypeHeader() const {
  return BeforeSemicolon(MessagePart::ReadContentTypeHeader());
}

void TextPart::WriteContentTypeHeader(std::string_view value) {
  // Must be read before the line is overwritten below, and from the full header value, since
  // ReadContentTypeHeader would already have cut the charset off. With koi8-r in the old line,
  // writing "text/plain" gives text/plain; CHARSET="koi8-r".
  const std::string charset = CharSetParameter(Headers().GetHeaderValue("Content-Type"));
  Headers().SetHeaderValue("Content-Type", std::string(value) + "; CHARSET=\"" + charset + "\"");
}

// ---- Attachment -----------------------------------------------------------------------

std::string Attachment::ReadContentTypeHeader() const {
  return BeforeSemicolon(MessagePart::ReadContentTypeHeader());
}

std::string Attachment::GetDispositionType() const {
  return BeforeSemicolon(Headers().GetHeaderValue("Content-Disposition"));
}

std::string Attachment::GetNameParameter() const {
  // Takes the uncut header value, because the name stands after the semicolon where
  // ReadContentTypeHeader stops.
  return ParameterValue(Headers().GetHeaderValue("Content-Type"), "NAME=");
}

void Attachment::SetContentDisposition(std::string_view value) {
  Headers().SetHeaderValue("Content-Disposition", value);
}

void Attachment::WriteToFile(const std::string& path) {
  net::FileStream out(path, net::FileStream::Mode::kCreateOrTruncate);
  // A virtual call, so a subclass that overrides SaveToStream also changes what ends up in the
  // file.
  SaveToStream(out);
  out.Close();
}

void Attachment::SaveToStream(net::ByteStream& destination) {
  // Opened before the guard below exists, so an open that throws is not followed by
  // CloseContentStream.
  net::ByteStream& source = OpenContentForReading();
  // The content must be closed again also when the copy fails half-way.
  struct Closer {
    Attachment& attachment;
    ~Closer() { attachment.CloseContentStream(); }
  } closer{*this};
  char buffer[64 * 1024];
  // Only a read of 0 bytes ends the loop; a short read just makes a smaller chunk. With full
  // reads, 150000 bytes go out as 65536, 65536 and 18928. The explicit length lets zero bytes
  // through.
  for (std::size_t n = source.Read(buffer, sizeof buffer); n > 0;
       n = source.Read(buffer, sizeof buffer)) {
    destination.Write(std::string_view(buffer, n));
  }
}

// ---- Parameter texts ------------------------------------------------------------------

bool IsMediaType(std::string_view content_type) {
  const std::string_view media = base::Trim(content_type.substr(0, content_type.find(';')));
  if (media.empty()) return true;  // no type at all: what the caller implies for it holds
  const std::size_t slash = media.find('/');
  // Needs at least one character on each side of the slash: "text/plain" passes, while "text",
  // "/plain" and "text/" do not.
  return slash != std::string_view::npos && slash > 0 && slash + 1 < media.size();
}

std::string MediaTypeOf(const MessagePart& part, std::string_view value) {
  // Only a completely empty value reaches the defaults below. One such as " ; charset=x" is not
  // empty and yields "" here.
  if (!value.empty()) return std::string(base::Trim(value.substr(0, value.find(';'))));
  const MessageParts* parts = part.Collection();
  const Message* owner = parts ? parts->Owner() : nullptr;
  if (!owner || owner->Encoding() != meMIME) return "";
  const int parent = part.ParentPart();
  // A parent index that does not name a part (the reader removes failed attachments, which
  // shifts later indexes) is treated as the top level rather than read out of range.
  if (parent >= 0 && parent < parts->Count()) {
    // Lower-cased because media types ignore case: "Multipart/Digest; boundary=d" has to match as
    // well.
    const std::string parent_type =
        base::ToLowerAscii(parts->Items(parent).Headers().GetHeaderValue("Content-Type"));
    if (parent_type.find("multipart/digest") != std::string::npos) return "message/rfc822";
  }
  return "text/plain";
}

std::string ParameterValue(std::string_view value, std::string_view name) {
  // A plain substring search, so "NAME=" is also found inside "filename=x.pdf" and gives "x.pdf".
  const std::size_t at = base::FindIgnoreCase(value, name);
  if (at == std::string_view::npos) return "";
  std::string_view rest = value.substr(at + name.size());
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    // Without a closing quote find returns npos and the rest of the value is taken: "\"open" gives
    // "open".
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find(';')));
}

std::string CharSetParameter(std::string_view value) {
  // Parses real parameters instead of searching for text, so "xcharset=a; charset = b" gives "b",
  // where a substring search would stop at the first name that contains "charset".
  const std::optional<MimeParameter> charset = FindMimeParameter(value, "charset");
  return charset ? charset->Text() : std::string();
}

}  // namespace message
