// Attachment content lives in a private temporary file per part, so a message with large
// attachments costs little memory; the file goes with the part. Small content is kept in
// memory, within a budget per message, so that many small parts cost no file each.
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
  DropHeld();
}

void AttachmentFile::DropOwnedFile() {
  if (owns_content_file_ && !content_file_path_.empty()) RemoveFileQuietly(content_file_path_);
  owns_content_file_ = false;
}

bool AttachmentFile::Hold(std::string_view bytes) {
  if (held_.size() + bytes.size() > kHeldContentMax) return false;
  MessageParts* parts = Collection();
  if (parts != nullptr) {
    if (parts->HeldContentBytes() + bytes.size() > kHeldContentBudget) return false;
    parts->HoldContentBytes(bytes.size());
  }
  held_.append(bytes);
  return true;
}

void AttachmentFile::DropHeld() {
  if (MessageParts* parts = Collection(); parts != nullptr)
    parts->ReleaseContentBytes(held_.size());
  std::string().swap(held_);
}

std::size_t AttachmentFile::ContentWriter::Read(char* /*buffer*/, std::size_t /*max*/) {
  return 0;  // written only
}

void AttachmentFile::ContentWriter::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!part_.content_stream_) {
    // Small content stays in memory: a message of thousands of small parts would otherwise
    // cost thousands of files.
    if (part_.Hold(bytes)) return;
    const Message* owner = OwningMessage(part_);
    TempFile file = CreateTempFile(owner ? std::string_view(owner->AttachmentTempDirectory())
                                         : std::string_view());
    part_.content_file_path_ = std::move(file.path);
    part_.owns_content_file_ = true;
    part_.content_stream_ = std::make_unique<net::FileStream>(std::move(file.stream));
    if (!part_.held_.empty()) part_.content_stream_->Write(part_.held_);
    part_.DropHeld();
  }
  part_.content_stream_->Write(bytes);
}

net::ByteStream& AttachmentFile::CreateContentStream() {
  // A part reused for new content gives up its previous content first.
  content_stream_.reset();
  memory_reader_.reset();
  DropOwnedFile();
  DropHeld();
  content_file_path_.clear();
  content_blocked_ = false;
  content_in_memory_ = false;
  writer_ = std::make_unique<ContentWriter>(*this);
  return *writer_;
}

void AttachmentFile::FinishContentStream() {
  const bool writing = writer_ != nullptr;
  writer_.reset();
  // The file is closed here, whatever happens next: a message of many parts keeps none open.
  std::unique_ptr<net::FileStream> stream = std::move(content_stream_);
  if (writing && !stream) {
    content_in_memory_ = true;
    return;
  }
  DropHeld();  // what a failed write into a new file may have left
  if (stream) stream->Close();
  content_blocked_ = !FileExists(content_file_path_);
  const Message* owner = OwningMessage(*this);
  if (content_blocked_ && owner && owner->ExceptionOnBlockedAttachments()) {
    throw MessageCannotLoadError::AttachmentBlocked(content_file_path_);
  }
}

net::ByteStream& AttachmentFile::OpenContentForReading() {
  content_stream_.reset();
  memory_reader_.reset();
  if (content_in_memory_) {
    memory_reader_ = std::make_unique<net::MemoryStream>(held_);
    return *memory_reader_;
  }
  content_stream_ =
      std::make_unique<net::FileStream>(content_file_path_, net::FileStream::Mode::kRead);
  return *content_stream_;
}

void AttachmentFile::CloseContentStream() {
  content_stream_.reset();
  memory_reader_.reset();
}

void AttachmentFile::WriteToFile(const std::string& path) {
  bool saved = false;
  if (content_in_memory_) {
    try {
      net::FileStream out(path, net::FileStream::Mode::kCreateExclusive);
      ScopedFileRemover remove_on_failure(path);
      out.Write(held_);
      out.Close();
      remove_on_failure.Release();
      saved = true;
    } catch (const net::FileError&) {
    }
  } else {
    saved = CopyFileNoOverwrite(content_file_path_, path);
  }
  if (!saved) throw net::MailError(std::string(kErrorSavingAttachmentText));
}

}  // namespace message
