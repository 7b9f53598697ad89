#include "exporter/document_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "net/mail_error.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace exporter {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;
using Names = std::vector<std::string>;

Names Entries(const fs::path& folder) {
  Names names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A document of `lines` lines of 100 bytes.
void WriteDocument(DocumentFile& file, int lines) {
  const std::string line = std::string(98, 'x') + "\r\n";
  for (int i = 0; i < lines; ++i) file.Write(line);
}

TEST(DocumentFileTest, GrowsOnDiskBesideTheTargetAndAppearsAtCommit) {
  TempDir dir;
  const fs::path target = dir.Path() / "export.xml";
  DocumentFile file(target.string());
  const fs::path temporary = file.TemporaryPath();
  ASSERT_FALSE(temporary.empty());
  EXPECT_EQ(temporary.parent_path(), dir.Path());
  EXPECT_TRUE(temporary.filename().string().starts_with(".export.xml."));
  EXPECT_EQ(Mode(temporary), 0600u);

  // Ten megabytes go to disk as they come; memory holds one block at most.
  WriteDocument(file, 100000);
  EXPECT_GE(fs::file_size(temporary), 10000000u - 64 * 1024);
  EXPECT_FALSE(fs::exists(target));

  file.Commit();
  EXPECT_EQ(fs::file_size(target), 10000000u);
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_EQ(file.TemporaryPath(), "");
  EXPECT_EQ(Entries(dir.Path()), Names{"export.xml"});
}

TEST(DocumentFileTest, ReplacesAnExistingDocumentWithItsPermissionsAndALinkWithAFile) {
  TempDir dir;
  const fs::path existing = dir.Path() / "existing.xml";
  WriteFile(existing, std::string(5000, 'o'));
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  {
    DocumentFile file(existing.string());
    file.Write("new\r\n");
    file.Commit();
  }
  EXPECT_EQ(ReadFile(existing), "new\r\n");
  EXPECT_EQ(Mode(existing), 0644u);

  // A link at the target is replaced by the document; what it pointed to stays as it was.
  const fs::path victim = dir.Path() / "victim";
  WriteFile(victim, "keep me");
  const fs::path link = dir.Path() / "link.xml";
  fs::create_symlink(victim, link);
  {
    DocumentFile file(link.string());
    file.Write("document\r\n");
    file.Commit();
  }
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(link), "document\r\n");
  EXPECT_EQ(Mode(link), 0600u);
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_EQ(Entries(dir.Path()), (Names{"existing.xml", "link.xml", "victim"}));
}

// Only the user's own file passes its permissions on: a file that another user planted at the
// target's name (in a shared folder, mode 0666) must not make the export readable by all.
TEST(DocumentFileTest, OnlyTheUsersOwnFilePassesItsPermissionsOn) {
  const struct Case {
    const char* what;
    unsigned mode;
    bool another_users;
    unsigned expected;
  } kCases[] = {
      {"the user's own, group-readable", 0640, false, 0640},
      {"another user's, readable and writable by all", 0666, true, 0600},
      {"another user's, readable by the group", 0640, true, 0600},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.another_users && !test_support::OtherUser()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": only root can give a file away\n";
      continue;
    }
    TempDir dir;
    const fs::path target = dir.Path() / "export.xml";
    WriteFile(target, "planted");
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (c.another_users) test_support::GiveToOtherUser(target);
    DocumentFile file(target.string());
    file.Write("document\r\n");
    file.Commit();
    EXPECT_EQ(ReadFile(target), "document\r\n");
    EXPECT_EQ(Mode(target), c.expected);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

// Lowers the file size limit of this process while it lives, as a full disk would stop a
// write; SIGXFSZ is ignored meanwhile so that the write fails instead of the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

// A small tmpfs mounted over a folder while it lives; Mounted() is false where mounting is
// not allowed (not root, or a container without the right).
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& folder) : folder_(folder) {
    fs::create_directory(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// Every failure, at whichever point, leaves the previous document byte for byte and no
// temporary file: the folder looks as it did before.
TEST(DocumentFileTest, AFailedSaveLeavesThePreviousDocumentAndNoTemporaryFile) {
  const std::string old_document = "<?xml previous export?>\r\n" + std::string(2000, 'p');
  const struct Case {
    const char* what;
    std::string target;  // relative to the case's folder
    std::function<void(DocumentFile&)> write;
    int error;  // 0: the file is dropped without Commit, as when the run ends with an error
    bool needs_small_disk = false;
  } kCases[] = {
      {"full disk", "disk/export.xml",
       [](DocumentFile& f) {
         WriteDocument(f, 2000);
         f.Commit();
       },
       ENOSPC, true},
      {"file size limit during the run", "export.xml",
       [](DocumentFile& f) {
         {
           const FileSizeLimit limit(100000);
           WriteDocument(f, 2000);
         }
         f.Commit();
       },
       EFBIG},
      {"file size limit at the last flush", "export.xml",
       [](DocumentFile& f) {
         WriteDocument(f, 500);
         const FileSizeLimit limit(10000);
         f.Commit();
       },
       EFBIG},
      {"missing folder", "missing/export.xml",
       [](DocumentFile& f) {
         WriteDocument(f, 10);
         f.Commit();
       },
       ENOENT},
      {"target is a folder", "folder",
       [](DocumentFile& f) {
         WriteDocument(f, 10);
         f.Commit();
       },
       EISDIR},
      {"target names a folder", "folder/",
       [](DocumentFile& f) {
         WriteDocument(f, 10);
         f.Commit();
       },
       EISDIR},
      {"run ended by an error", "export.xml", [](DocumentFile& f) { WriteDocument(f, 1000); }, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir.Path() / "folder");
    std::optional<SmallDisk> disk;
    if (c.needs_small_disk) {
      disk.emplace(dir.Path() / "disk");
      if (!disk->Mounted()) {
        std::cout << "[ SKIPPED  ] " << c.what << ": cannot mount a small tmpfs here\n";
        continue;
      }
    }
    const fs::path target = dir.Path() / c.target;
    if (c.error != ENOENT && c.error != EISDIR) WriteFile(target, old_document);
    const fs::path folder = target.parent_path();
    const Names before = fs::exists(folder) ? Entries(folder) : Names{};
    {
      DocumentFile file(target.string());
      try {
        c.write(file);
        if (c.error != 0) ADD_FAILURE() << "saved";
      } catch (const net::FileError& e) {
        EXPECT_EQ(e.ErrorCode(), c.error) << e.what();
        EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
      }
      // A failure removes the temporary file at once; a dropped file goes when it is destroyed.
      if (c.error != 0) {
        EXPECT_EQ(file.TemporaryPath(), "");
      }
    }
    if (c.error != ENOENT && c.error != EISDIR) {
      EXPECT_EQ(ReadFile(target), old_document);
    }
    EXPECT_EQ(fs::exists(folder) ? Entries(folder) : Names{}, before);
  }
}

}  // namespace
}  // namespace exporter
