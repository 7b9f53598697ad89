#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "net/byte_stream.h"

namespace message {

// A name that is free at the moment it is chosen: `directory` + "/" + `prefix` + eight
// upper-case hex digits + `extension` (a "." is put in front when missing). The digits come
// from one counter per process, which starts at the millisecond tick counter
// (base::TickCount) and counts up with every name tried, here and in CreateTempFile; names
// that exist (a dangling link counts as existing) are passed over. When `directory` is empty
// or not an existing folder the name has no folder part, i.e. it is relative to the current
// directory. Throws net::FileError when a name cannot be looked up at all (the folder cannot
// be searched, the name is too long), which no other counter value would change.
std::string UniqueFileName(std::string_view directory, std::string_view prefix,
                           std::string_view extension);

// UniqueFileName(directory, "Mail", ".tmp"), in the user's temporary folder
// (base::TempFolder) when `directory` is empty. That folder must exist: when it does not, or
// is not a folder, net::FileError is thrown rather than a name in the current directory.
std::string NewTempFileName(std::string_view directory);

// A private temporary file that exists from the moment it is returned, named as
// NewTempFileName names files: created exclusively (never through an existing name or link)
// with mode 0600, with the next counter value, and when that name exists, with the one after
// it. Throws net::FileError when the folder does not let us create files, and, for an empty
// `directory`, as NewTempFileName does.
struct TempFile {
  std::string path;
  net::FileStream stream;
};
TempFile CreateTempFile(std::string_view directory);

// Copies `source` to a new file `target`; false when the target exists, the source cannot
// be read or the target cannot be written (a partly written target is removed).
bool CopyFileNoOverwrite(const std::string& source, const std::string& target);

// Deletes a file and ignores failures; for clean-up paths.
void RemoveFileQuietly(const std::string& path);

// Owns a file path and deletes the file when it goes out of scope.
class ScopedFileRemover {
 public:
  explicit ScopedFileRemover(std::string path) : path_(std::move(path)) {}
  ScopedFileRemover(const ScopedFileRemover&) = delete;
  ScopedFileRemover& operator=(const ScopedFileRemover&) = delete;
  ~ScopedFileRemover() {
    if (!path_.empty()) RemoveFileQuietly(path_);
  }
  const std::string& Path() const { return path_; }
  // Keeps the file after all.
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace message
