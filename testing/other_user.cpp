#include "testing/other_user.h"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

std::optional<uid_t> OtherUser() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody != nullptr && nobody->pw_uid != ::geteuid()) return nobody->pw_uid;
  return 65534;
}

void GiveToOtherUser(const std::filesystem::path& path) {
  const std::optional<uid_t> user = OtherUser();
  if (!user) throw std::runtime_error("only root can give a file to another user");
  if (::lchown(path.c_str(), *user, static_cast<gid_t>(-1)) != 0) {
    throw std::runtime_error("cannot give " + path.string() + " to another user");
  }
}

}  // namespace test_support
