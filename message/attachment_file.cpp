// Attachment content lives in a private temporary file per part, so a message with large
// attachments costs little memory; the file goes with the part.
#include "message/attachment_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <utility>

#include "message/errors.h"
#include "message/message.h"
#include "message/message_parts.h"
#include "message/temp_file.h"
#include "net/mail_error.h"

namespace message {
namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

const Message* OwningMessage(const MessagePart& part) {
  return part.Collection() ? part.Collection()->Owner() : nullptr;
}

}  // namespace

AttachmentFile::AttachmentFile(MessageParts* collection, std::string path)
    : Attachment(collection), content_file_path_(std::move(path)) {
  const std::size_t slash = content_file_path_.rfind('/');
  SetFileName(slash == std::string::npos ? content_file_path_
                                         : content_file_path_.substr(slash + 1));
}

AttachmentFile::~AttachmentFile() {
  content_stream_.reset();
  if (owns_content_file_ && !content_file_path_.empty()) RemoveFileQuietly(content_file_path_);
}

net::ByteStream& AttachmentFile::CreateContentStream() {
  const Message* owner = OwningMessage(*this);
  // A part reused for new content gives up its previous temporary file first.
  content_stream_.reset();
  if (owns_content_file_ && !content_file_path_.empty()) RemoveFileQuietly(content_file_path_);
  owns_content_file_ = false;
  content_blocked_ = false;

  TempFile file = CreateTempFile(owner ? std::string_view(owner->AttachmentTempDirectory())
                                       : std::string_view());
  content_file_path_ = std::move(file.path);
  owns_content_file_ = true;
  content_stream_ = std::make_unique<net::FileStream>(std::move(file.stream));
  return *content_stream_;
}

void AttachmentFile::FinishContentStream() {
  std::unique_ptr<net::FileStream> stream = std::move(content_stream_);
  if (stream) stream->Close();
  content_blocked_ = !FileExists(content_file_path_);
  const Message* owner = OwningMessage(*this);
  if (content_blocked_ && owner && owner->ExceptionOnBlockedAttachments()) {
    throw MessageCannotLoadError::AttachmentBlocked(content_file_path_);
  }
}

net::ByteStream& AttachmentFile::OpenContentForReading() {
  content_stream_.reset();
  content_stream_ =
      std::make_unique<net::FileStream>(content_file_path_, net::FileStream::Mode::kRead);
  return *content_stream_;
}

void AttachmentFile::CloseContentStream() { content_stream_.reset(); }

void AttachmentFile::WriteToFile(const std::string& path) {
  if (!CopyFileNoOverwrite(content_file_path_, path)) {
    throw net::MailError(std::string(kErrorSavingAttachmentText));
  }
}

}  // namespace message
