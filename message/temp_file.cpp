#include "message/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "base/local_clock.h"
#include "base/temp_folder.h"
#include "net/mail_error.h"

namespace message {
namespace {

// True when a file, or a link (a dangling one too), has that name; false when the name is
// free. Any other failure to look (the folder cannot be searched, the name is too long) would
// be the same for every candidate, so it ends the search at once instead of counting on.
bool NameTaken(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  const int error = errno;
  throw net::FileError(
      "Cannot choose a temporary file name " + path + ": " + std::generic_category().message(error),
      error);
}

bool IsDirectory(std::string_view directory) {
  struct stat st;
  const std::string dir(directory);
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Stem(std::string_view directory, std::string_view prefix) {
  std::string stem;
  if (!directory.empty() && IsDirectory(directory)) {
    stem.assign(directory);
    if (stem.back() != '/') stem += '/';
  }
  stem.append(prefix);
  return stem;
}

std::string Candidate(const std::string& stem, std::uint32_t counter, std::string_view ext) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(counter));
  std::string name = stem;
  name.append(digits, 8);
  if (ext.empty() || ext.front() != '.') name += '.';
  name.append(ext);
  return name;
}

// The folder given, or the user's temporary folder for none. That one must be a folder:
// mail written into whatever the current directory happens to be would be neither private
// nor removed by anyone.
std::string DirectoryOrDefault(std::string_view directory) {
  if (!directory.empty()) return std::string(directory);
  std::string folder = base::TempFolder();
  struct stat st;
  const int error = ::stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (error != 0) {
    throw net::FileError(
        "Cannot use the temporary folder " + folder + ": " + std::generic_category().message(error),
        error);
  }
  return folder;
}

// The counter the names of this process are made from. It starts at the millisecond tick
// counter and only ever counts up, so each name is tried once: a message with thousands of
// attachments costs one try per file, never a search through the names taken before.
std::uint32_t NextCounter() {
  static std::atomic<std::uint32_t> next{base::TickCount()};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::string UniqueFileName(std::string_view directory, std::string_view prefix,
                           std::string_view extension) {
  const std::string stem = Stem(directory, prefix);
  // Wrapping round would mean four thousand million taken names; stop rather than spin.
  for (std::uint64_t tries = 0; tries <= 0xFFFFFFFFull; ++tries) {
    std::string name = Candidate(stem, NextCounter(), extension);
    if (!NameTaken(name)) return name;
  }
  throw net::MailError("No free temporary file name in " + std::string(directory));
}

std::string NewTempFileName(std::string_view directory) {
  return UniqueFileName(DirectoryOrDefault(directory), "Mail", ".tmp");
}

TempFile CreateTempFile(std::string_view directory) {
  const std::string stem = Stem(DirectoryOrDefault(directory), "Mail");
  // The file is made with the next name outright; a name that exists (left over, or planted
  // by someone else) is passed over for the next one, without looking before.
  for (std::uint64_t tries = 0; tries <= 0xFFFFFFFFull; ++tries) {
    std::string path = Candidate(stem, NextCounter(), ".tmp");
    try {
      net::FileStream stream(path, net::FileStream::Mode::kCreateExclusive);
      return TempFile{std::move(path), std::move(stream)};
    } catch (const net::FileError& e) {
      if (e.ErrorCode() != EEXIST && e.ErrorCode() != ELOOP) throw;
    }
  }
  throw net::MailError("No free temporary file name in " + std::string(directory));
}

bool CopyFileNoOverwrite(const std::string& source, const std::string& target) {
  try {
    net::FileStream in(source, net::FileStream::Mode::kRead);
    net::FileStream out(target, net::FileStream::Mode::kCreateExclusive);
    ScopedFileRemover remove_on_failure(target);
    char buffer[64 * 1024];
    for (std::size_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) {
      out.Write(std::string_view(buffer, n));
    }
    out.Close();
    remove_on_failure.Release();
    return true;
  } catch (const net::FileError&) {
    return false;
  }
}

void RemoveFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace message
