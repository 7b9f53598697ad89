#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"
#include "base/interrupt_cleanup.h"
#include "exporter/export_document.h"
#include "net/mail_error.h"

namespace exporter {

// The export document's file while the document is written: a private temporary file in the
// target's folder that takes the bytes as they come and is renamed over the target only when
// the document is complete. Until then the target is untouched, so a failure at any point (a
// full disk, no permission, an error of the run, an interrupt) leaves the previous document
// exactly as it was, and no temporary file is left behind.
//
// The temporary file is "." + the target's name + "." + six random characters, created
// exclusively with mode 0600 (never through an existing name or link), and registered with
// base::RemovedOnInterrupt for as long as it exists.
class DocumentFile final : public DocumentSink {
 public:
  // Creates the temporary file beside `target`. Never throws: a failure is kept (and nothing
  // is created) and Commit reports it, so the run goes on as it would have and only the
  // saving fails.
  explicit DocumentFile(std::string target);
  // Removes the temporary file unless Commit has put it in place.
  ~DocumentFile() override;
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;

  // Buffers the bytes and writes them in blocks. The first failure removes the temporary
  // file at once (a full disk gets its space back while the run goes on) and is kept; the
  // bytes after it are dropped.
  void Write(std::string_view bytes) override;

  // Writes what is buffered, flushes the file to disk and renames it over the target: a
  // symbolic link there is replaced, not followed; a regular file there that the running user
  // owns passes its permission bits on; any other document keeps 0600. Throws net::FileError
  // naming the target with the first failure of the whole life of the file; the target is then
  // as it was and the temporary file is gone. Call once.
  void Commit();

  const std::string& Target() const { return target_; }
  // The temporary file's path while it exists; empty before it is made and after it went.
  std::string TemporaryPath() const;

 private:
  void Fail(const std::string& what, int error);
  void Flush();
  void RemoveTemporary();

  static constexpr std::size_t kBufferSize = 64 * 1024;

  std::string target_;
  std::string folder_;  // the target's folder, "." for a bare name
  std::string name_;    // the target's name in it
  base::FileDescriptor directory_;
  base::FileDescriptor file_;
  std::string temporary_name_;
  std::unique_ptr<base::RemovedOnInterrupt> registration_;
  std::string buffer_;
  std::optional<net::FileError> error_;
  bool committed_ = false;
};

}  // namespace exporter
