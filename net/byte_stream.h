#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"

namespace net {

// A source and sink of raw bytes. Decoders write into one, the loader reads a message from
// one, the fetch streams a literal into one.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to `max` bytes into `buffer`; returns 0 only at the end of the stream.
  virtual std::size_t Read(char* buffer, std::size_t max) = 0;
  // Writes every byte or throws.
  virtual void Write(std::string_view bytes) = 0;
};

// Bytes held in memory. Reads start at the beginning and advance; writes append.
class MemoryStream final : public ByteStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string data) : data_(std::move(data)) {}

  std::size_t Read(char* buffer, std::size_t max) override;
  void Write(std::string_view bytes) override { data_.append(bytes); }

  const std::string& Data() const { return data_; }
  std::string TakeData();
  void Rewind() { read_pos_ = 0; }

 private:
  std::string data_;
  std::size_t read_pos_ = 0;
};

// An open file, closed when the object goes. Writes are buffered; call Close() to learn
// whether the last of them reached the file (the destructor closes quietly).
class FileStream final : public ByteStream {
 public:
  enum class Mode {
    kRead,              // existing file, read-only
    kCreateExclusive,   // new file, mode 0600; fails when the name exists (even as a link)
    kCreateOrTruncate,  // new or emptied file, mode 0600 when new; links are not followed
  };

  // Throws FileError naming the path and the system's reason.
  FileStream(const std::filesystem::path& path, Mode mode);
  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() override;

  std::size_t Read(char* buffer, std::size_t max) override;
  void Write(std::string_view bytes) override;

  // Flushes and closes; throws FileError when the data could not be written. Idempotent.
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  void Flush();

  std::filesystem::path path_;
  base::FileDescriptor file_;
  std::string write_buffer_;
};

}  // namespace net
