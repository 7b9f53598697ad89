#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// Writes a Maildir the way a delivery agent would, for a test IMAP server to serve. When the
// test runs as root, every folder and file is handed to `uid`:`gid` (the server's mail user);
// otherwise they stay the caller's.
class Maildir {
 public:
  // Creates `root` with its cur/, new/ and tmp/ folders.
  explicit Maildir(std::filesystem::path root, uid_t uid = static_cast<uid_t>(-1),
                   gid_t gid = static_cast<gid_t>(-1));

  const std::filesystem::path& Root() const { return root_; }

  // Stores one message and returns its file. `flags` are Maildir flag letters in any order:
  // D draft, F flagged, R replied (\Answered), S seen, T trashed (\Deleted). With `in_new`
  // the message is delivered into new/ (flags must then be empty), as mail nobody has seen.
  // Messages get increasing names, so a server numbers them in the order they were added.
  std::filesystem::path AddMessage(std::string_view content, std::string_view flags = "",
                                   bool in_new = false);

  // The Maildir++ subfolder ".<name>" (created when missing); `encoded_name` is the folder's
  // name as the server stores it, i.e. in modified UTF-7 ("Entw&APw-rfe").
  Maildir Folder(std::string_view encoded_name) const;

 private:
  void Own(const std::filesystem::path& path) const;

  std::filesystem::path root_;
  uid_t uid_;
  gid_t gid_;
};

}  // namespace test_support
