#include "jobsniffer/port/port_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/file_descriptor.h"
#include "base/temp_folder.h"

namespace jobsniffer {

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string ErrorText(int error) { return std::system_category().message(error); }

// Why the open folder `fd` at `path` cannot be used; empty when it belongs to this user.
// `status` then holds what fstat told.
std::string CheckOwner(int fd, const std::string& path, struct stat& status) {
  if (::fstat(fd, &status) != 0) {
    return "cannot read the folder '" + path + "': " + ErrorText(errno);
  }
  if (status.st_uid != ::geteuid()) {
    return "the folder '" + path + "' belongs to another user";
  }
  return {};
}

// Why `name` in the open folder `parent` (with AT_FDCWD: the path `name`) cannot be one of the
// port's own folders, whose path is `path`. Creates it with mode 0700 when missing, never
// follows a link at that name, and narrows any other mode to 0700. On success `folder` holds it
// open.
std::string PrepareOwnFolder(int parent, const std::string& name, const std::string& path,
                             base::FileDescriptor& folder) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create the folder '" + path + "': " + ErrorText(errno);
  }
  const int fd = ::openat(parent, name.c_str(), kOpenFolder | O_NOFOLLOW);
  if (fd < 0) {
    const int error = errno;
    if (error != ELOOP && error != ENOTDIR) {
      return "cannot open the folder '" + path + "': " + ErrorText(error);
    }
    // Only for the message: which of the two it is does not change the refusal.
    struct stat status {};
    const bool link = ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(status.st_mode);
    return "'" + path + (link ? "' is a symbolic link, not a folder" : "' is not a folder");
  }
  folder.Reset(fd);
  struct stat status {};
  if (std::string failure = CheckOwner(fd, path, status); !failure.empty()) {
    return failure;
  }
  if ((status.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    return "cannot make the folder '" + path + "' private: " + ErrorText(errno);
  }
  return {};
}

// Why the folder `path` named on the command line cannot be used; creates it when missing. Only
// its owner is asked for (O_PATH needs no right to read the folder).
std::string PrepareGivenFolder(const std::string& path) {
  constexpr int kLookAt = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int fd = ::open(path.c_str(), kLookAt);
  if (fd < 0 && errno == ENOENT) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
      return "cannot create the folder '" + path + "': " + error.message();
    }
    fd = ::open(path.c_str(), kLookAt);
  }
  if (fd < 0) {
    const int error = errno;
    if (error == ENOTDIR) return "'" + path + "' is not a folder";
    return "cannot open the folder '" + path + "': " + ErrorText(error);
  }
  const base::FileDescriptor folder(fd);
  struct stat status {};
  return CheckOwner(fd, path, status);
}

}  // namespace

std::string PortBaseFolder() {
  // Relative paths in the variable do not count: they would depend on where the port starts.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  return base::TempFolder();
}

std::string PreparePortFolders(const PortOptions& options, std::string_view base_folder) {
  const std::string own_path = PortFolderIn(base_folder);
  base::FileDescriptor own;
  for (const auto& [path, name] :
       {std::pair{&options.spool_folder, "spool"}, std::pair{&options.output_folder, "output"}}) {
    std::string failure;
    if (*path == own_path + "/" + name) {
      if (!own.IsOpen()) {
        failure = PrepareOwnFolder(AT_FDCWD, own_path, own_path, own);
      }
      base::FileDescriptor folder;
      if (failure.empty()) {
        failure = PrepareOwnFolder(own.Get(), name, *path, folder);
      }
    } else {
      failure = PrepareGivenFolder(*path);
    }
    if (!failure.empty()) {
      return failure;
    }
  }
  return {};
}

}  // namespace jobsniffer
