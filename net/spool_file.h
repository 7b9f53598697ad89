#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/file_descriptor.h"
#include "net/byte_stream.h"

namespace net {

// A file without a name in the temporary folder (base::TempFolder), mode 0600, for bytes that
// are too many to hold in memory while they wait to be read. Nobody else can open it, and it is
// gone as soon as it is closed, whichever way the program ends. Written from start to end, then
// read any number of times; one thread at a time.
class SpoolFile {
 public:
  // Throws FileError when no such file can be made.
  SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Appends `bytes`. Throws FileError when they cannot be written (a full disk).
  void Write(std::string_view bytes);
  std::int64_t Size() const { return size_; }
  // A stream over the whole content from its first byte; this file must outlive it. Reads do
  // not move a shared offset, so several streams may read at once.
  std::unique_ptr<ByteStream> OpenForReading() const;

 private:
  base::FileDescriptor file_;
  std::int64_t size_ = 0;
};

}  // namespace net
