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

// The counter after the last name handed out. A message with thousands of attachments asks
// for thousands of names within one tick; starting each search at the tick would test every
// name already taken again, so while the clock has not caught up the search starts here.
std::atomic<std::uint32_t> next_counter{0};

}  // namespace

std::string UniqueFileName(std::string_view directory, std::string_view prefix,
                           std::string_view extension) {
  const std::string stem = Stem(directory, prefix);
  std::uint32_t counter = base::TickCount();
  const std::uint32_t ahead = next_counter.load(std::memory_order_relaxed) - counter;
  if (ahead < 0x10000u) counter += ahead;
  // Wrapping round would mean four thousand million taken names; stop rather than spin.
  for (std::uint64_t tries = 0; tries <= 0xFFFFFFFFull; ++tries, ++counter) {
    std::string name = Candidate(stem, counter, extension);
    if (!NameTaken(name)) {
      next_counter.store(counter + 1, std::memory_order_relaxed);
      return name;
    }
  }
  throw net::MailError("No free temporary file name in " + std::string(directory));
}

std::string NewTempFileName(std::string_view directory) {
  return UniqueFileName(DirectoryOrDefault(directory), "Mail", ".tmp");
}

TempFile CreateTempFile(std::string_view directory) {
  const std::string dir = DirectoryOrDefault(directory);
  // The name is free when chosen but nothing reserves it: another process may take it before
  // we create the file, and then the next name is as good.
  for (int attempt = 0;; ++attempt) {
    std::string path = UniqueFileName(dir, "Mail", ".tmp");
    try {
      net::FileStream stream(path, net::FileStream::Mode::kCreateExclusive);
      return TempFile{std::move(path), std::move(stream)};
    } catch (const net::FileError& e) {
      if ((e.ErrorCode() != EEXIST && e.ErrorCode() != ELOOP) || attempt >= 1000) throw;
    }
  }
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
