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
  DropOwnedFile();
}

void AttachmentFile::DropOwnedFile() {
  if (owns_content_file_ && !content_file_path_.empty()) RemoveFileQuietly(content_file_path_);
  owns_content_file_ = false;
}

std::size_t AttachmentFile::ContentWriter::Read(char* /*buffer*/, std::size_t /*max*/) {
  return 0;  // written only
}

void AttachmentFile::ContentWriter::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!part_.content_stream_) {
    // A part with no content makes no file: a message of thousands of empty parts would
    // otherwise cost thousands of files.
    const Message* owner = OwningMessage(part_);
    TempFile file = CreateTempFile(owner ? std::string_view(owner->AttachmentTempDirectory())
                                         : std::string_view());
    part_.content_file_path_ = std::move(file.path);
    part_.owns_content_file_ = true;
    part_.content_stream_ = std::make_unique<net::FileStream>(std::move(file.stream));
  }
  part_.content_stream_->Write(bytes);
}

net::ByteStream& AttachmentFile::CreateContentStream() {
  // A part reused for new content gives up its previous temporary file first.
  content_stream_.reset();
  empty_reader_.reset();
  DropOwnedFile();
  content_file_path_.clear();
  content_blocked_ = false;
  content_empty_ = false;
  writer_ = std::make_unique<ContentWriter>(*this);
  return *writer_;
}

void AttachmentFile::FinishContentStream() {
  const bool writing = writer_ != nullptr;
  writer_.reset();
  std::unique_ptr<net::FileStream> stream = std::move(content_stream_);
  if (writing && !stream) {
    content_empty_ = true;
    return;
  }
  if (stream) stream->Close();
  content_blocked_ = !FileExists(content_file_path_);
  const Message* owner = OwningMessage(*this);
  if (content_blocked_ && owner && owner->ExceptionOnBlockedAttachments()) {
    throw MessageCannotLoadError::AttachmentBlocked(content_file_path_);
  }
}

net::ByteStream& AttachmentFile::OpenContentForReading() {
  content_stream_.reset();
  if (content_empty_) {
    empty_reader_ = std::make_unique<net::MemoryStream>();
    return *empty_reader_;
  }
  content_stream_ =
      std::make_unique<net::FileStream>(content_file_path_, net::FileStream::Mode::kRead);
  return *content_stream_;
}

void AttachmentFile::CloseContentStream() {
  content_stream_.reset();
  empty_reader_.reset();
}

void AttachmentFile::WriteToFile(const std::string& path) {
  bool saved = false;
  if (content_empty_) {
    try {
      net::FileStream(path, net::FileStream::Mode::kCreateExclusive).Close();
      saved = true;
    } catch (const net::FileError&) {
    }
  } else {
    saved = CopyFileNoOverwrite(content_file_path_, path);
  }
  if (!saved) throw net::MailError(std::string(kErrorSavingAttachmentText));
}

}  // namespace message
