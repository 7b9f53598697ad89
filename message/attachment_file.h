#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "message/message_part.h"
#include "net/byte_stream.h"

namespace message {

class MessageParts;

// An attachment whose content lives in a file: one given by its path, or a private temporary
// file the part makes itself once content is written (see CreateContentStream) and deletes
// when it goes. Content of a few KiB is kept in memory instead, so a message of many small
// parts costs no file for each; an attachment stored without content has no file either.
class AttachmentFile : public Attachment {
 public:
  // Stored content of up to this many bytes stays in memory, as long as the parts of one
  // message (one MessageParts) keep no more than kHeldContentBudget bytes there together;
  // larger content goes to a file.
  static constexpr std::size_t kHeldContentMax = 4096;
  static constexpr std::size_t kHeldContentBudget = std::size_t{1} << 20;

  // FileName becomes the last component of `path` (after the last "/"), ContentFilePath the
  // path itself; no stream is open and the file is not owned.
  explicit AttachmentFile(MessageParts* collection, std::string path = {});
  ~AttachmentFile() override;

  // The stream open on the content file, or null.
  net::FileStream* ContentStream() const { return content_stream_.get(); }
  // The content was stored through CreateContentStream and is kept in memory: no file holds
  // it and ContentFilePath is empty.
  bool ContentInMemory() const { return content_in_memory_; }
  // The content was stored through CreateContentStream and was empty (it is in memory).
  bool ContentEmpty() const { return content_in_memory_ && held_.empty(); }
  const std::string& ContentFilePath() const { return content_file_path_; }
  void SetContentFilePath(std::string path) { content_file_path_ = std::move(path); }
  // The content file is temporary and is deleted together with the part.
  bool OwnsContentFile() const { return owns_content_file_; }
  void SetOwnsContentFile(bool value) { owns_content_file_ = value; }
  // The content file was gone right after it had been written.
  bool ContentBlocked() const { return content_blocked_; }

  net::ByteStream& OpenContentForReading() override;
  void CloseContentStream() override;
  // Returns the stream the content is written to. The bytes are kept in memory until they
  // outgrow kHeldContentMax (or the budget); then a fresh private temporary file (in the owning
  // message's AttachmentTempDirectory) takes them, which the part owns. Until then
  // ContentFilePath is empty, and a file that cannot be made fails that write. A part that
  // had content gives it up here.
  net::ByteStream& CreateContentStream() override;
  // Closes the stream. Content that stayed in memory is kept there (ContentInMemory).
  // Otherwise sets ContentBlocked when the file is gone and then, when the owning message's
  // ExceptionOnBlockedAttachments is set, throws MessageCannotLoadError.
  void FinishContentStream() override;
  // Copies the content to a new file `path`, never over an existing file; net::MailError
  // "Error saving attachment." on any failure.
  void WriteToFile(const std::string& path) override;

 private:
  // The stream CreateContentStream hands out: it makes the file on the first byte.
  class ContentWriter final : public net::ByteStream {
   public:
    explicit ContentWriter(AttachmentFile& part) : part_(part) {}
    std::size_t Read(char* buffer, std::size_t max) override;
    void Write(std::string_view bytes) override;

   private:
    AttachmentFile& part_;
  };

  // Gives up the temporary file, if the part has one.
  void DropOwnedFile();
  // Keeps `bytes` in memory when they fit; false when they belong in a file.
  bool Hold(std::string_view bytes);
  // Gives up the content kept in memory.
  void DropHeld();

  std::unique_ptr<net::FileStream> content_stream_;
  std::unique_ptr<ContentWriter> writer_;
  std::unique_ptr<net::MemoryStream> memory_reader_;
  std::string held_;  // the content while it is kept in memory
  std::string content_file_path_;
  bool owns_content_file_ = false;
  bool content_blocked_ = false;
  bool content_in_memory_ = false;
};

}  // namespace message
