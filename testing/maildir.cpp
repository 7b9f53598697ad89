#include "testing/maildir.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace test_support {
namespace {

// Names start at a fixed time and count up, so that the server's order is the order added.
std::atomic<long> next_name{1'600'000'000};

}  // namespace

Maildir::Maildir(std::filesystem::path root, uid_t uid, gid_t gid)
    : root_(std::move(root)), uid_(uid), gid_(gid) {
  std::filesystem::create_directories(root_);
  Own(root_);
  for (const char* sub : {"cur", "new", "tmp"}) {
    std::filesystem::create_directories(root_ / sub);
    Own(root_ / sub);
  }
}

void Maildir::Own(const std::filesystem::path& path) const {
  if (::geteuid() != 0 || uid_ == static_cast<uid_t>(-1)) return;
  if (::chown(path.c_str(), uid_, gid_) != 0) {
    throw std::system_error(errno, std::generic_category(), "chown " + path.string());
  }
}

std::filesystem::path Maildir::AddMessage(std::string_view content, std::string_view flags,
                                          bool in_new) {
  if (in_new && !flags.empty()) throw std::invalid_argument("a new message has no flags");
  std::string sorted(flags);
  std::sort(sorted.begin(), sorted.end());
  const long stamp = next_name++;
  std::string name = std::to_string(stamp) + ".M1P" + std::to_string(::getpid()) + ".vellumora";
  if (!in_new) name += ":2," + sorted;
  const std::filesystem::path path = root_ / (in_new ? "new" : "cur") / name;
  {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  }
  Own(path);
  return path;
}

Maildir Maildir::Folder(std::string_view encoded_name) const {
  std::string folder = ".";
  folder += encoded_name;
  return Maildir(root_ / folder, uid_, gid_);
}

}  // namespace test_support
