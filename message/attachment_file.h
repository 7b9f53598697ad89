#pragma once

#include <memory>
#include <string>

#include "message/message_part.h"
#include "net/byte_stream.h"

namespace message {

class MessageParts;

// An attachment whose content lives in a file: one given by its path, or a private temporary
// file the part makes itself (CreateContentStream) and deletes when it goes.
class AttachmentFile : public Attachment {
 public:
  // FileName becomes the last component of `path` (after the last "/"), ContentFilePath the
  // path itself; no stream is open and the file is not owned.
  explicit AttachmentFile(MessageParts* collection, std::string path = {});
  ~AttachmentFile() override;

  // The stream open on the content file, or null.
  net::FileStream* ContentStream() const { return content_stream_.get(); }
  const std::string& ContentFilePath() const { return content_file_path_; }
  void SetContentFilePath(std::string path) { content_file_path_ = std::move(path); }
  // The content file is temporary and is deleted together with the part.
  bool OwnsContentFile() const { return owns_content_file_; }
  void SetOwnsContentFile(bool value) { owns_content_file_ = value; }
  // The content file was gone right after it had been written.
  bool ContentBlocked() const { return content_blocked_; }

  net::ByteStream& OpenContentForReading() override;
  void CloseContentStream() override;
  // Makes a fresh private temporary file (in the owning message's AttachmentTempDirectory),
  // owns it and returns the stream open on it.
  net::ByteStream& CreateContentStream() override;
  // Closes the stream; sets ContentBlocked when the file is gone and then, when the owning
  // message's ExceptionOnBlockedAttachments is set, throws MessageCannotLoadError.
  void FinishContentStream() override;
  // Copies the content file to `path`, never over an existing file; net::MailError "Error
  // saving attachment." on any failure.
  void WriteToFile(const std::string& path) override;

 private:
  std::unique_ptr<net::FileStream> content_stream_;
  std::string content_file_path_;
  bool owns_content_file_ = false;
  bool content_blocked_ = false;
};

}  // namespace message
