#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/local_clock.h"
#include "message/attachment_file.h"
#include "message/errors.h"
#include "message/message.h"
#include "message/message_parts.h"
#include "message/temp_file.h"
#include "net/mail_error.h"

namespace message {
namespace {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "storage-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  int FileCount() const {
    return static_cast<int>(std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
  }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Content too large to be kept in memory, so that it goes to a file.
std::string FileSized(std::string_view start) {
  std::string content(start);
  content.resize(AttachmentFile::kHeldContentMax + 1, '.');
  return content;
}

AttachmentFile& StoreAttachment(Message& msg, const std::string& content) {
  auto& part = static_cast<AttachmentFile&>(msg.CreateAttachment(StringList{}));
  part.CreateContentStream().Write(content);
  part.FinishContentStream();
  return part;
}

TEST(TempFileNames, HaveTheirShapeInAnExistingFolderAndNoFolderOtherwise) {
  ScratchDir dir;
  const std::regex in_dir(dir.Path() + "/Mail[0-9A-F]{8}\\.tmp");
  EXPECT_TRUE(std::regex_match(NewTempFileName(dir.Path()), in_dir));
  EXPECT_TRUE(std::regex_match(NewTempFileName(dir.Path() + "/"), in_dir));
  EXPECT_TRUE(std::regex_match(UniqueFileName(dir.Path() + "/missing", "Mail", "tmp"),
                               std::regex("Mail[0-9A-F]{8}\\.tmp")));
  // No folder means the user's temporary folder.
  const char* saved = ::getenv("TMPDIR");
  const std::optional<std::string> tmpdir =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TMPDIR", dir.Path().c_str(), 1);
  EXPECT_TRUE(std::regex_match(NewTempFileName(""), in_dir));
  if (tmpdir) {
    ::setenv("TMPDIR", tmpdir->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// Sets TMPDIR for as long as it lives.
class TmpdirSetting {
 public:
  explicit TmpdirSetting(const std::string& value) {
    const char* saved = ::getenv("TMPDIR");
    if (saved != nullptr) saved_ = saved;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~TmpdirSetting() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TempFileNames, ATemporaryFolderThatIsNoFolderIsAnErrorNotTheCurrentDirectory) {
  ScratchDir cwd;
  WriteAll(cwd / "a-file", "");
  const fs::path old = fs::current_path();
  fs::current_path(cwd.Path());
  for (const std::string& tmpdir : {cwd / "a-file", cwd / "missing"}) {
    SCOPED_TRACE(tmpdir);
    TmpdirSetting setting(tmpdir);
    EXPECT_THROW(NewTempFileName(""), net::FileError);
    EXPECT_THROW(CreateTempFile({}), net::FileError);
    Message msg;
    EXPECT_THROW(StoreAttachment(msg, FileSized("mail")), net::FileError);
  }
  fs::current_path(old);
  EXPECT_EQ(cwd.FileCount(), 1);  // only a-file: no mail in the current directory
}

// A folder whose names cannot be looked up fails at once instead of trying every one of the
// four thousand million counter values.
TEST(TempFileNames, AFolderThatCannotBeSearchedFailsAtOnce) {
  ScratchDir dir;
  // A folder whose own path still fits, while every name in it is longer than a path may be.
  std::string deep = dir.Path();
  const std::string component(200, 'd');
  while (deep.size() + component.size() + 1 < PATH_MAX - 20) {
    deep += "/" + component;
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << deep.size();
  }
  deep += "/" + std::string(PATH_MAX - 10 - deep.size(), 'e');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << deep.size();
  EXPECT_THROW(UniqueFileName(deep, "Mail", ".tmp"), net::FileError);
  EXPECT_THROW(CreateTempFile(deep), net::FileError);

  // Without search permission (root is never refused, so only for others).
  const std::string locked = dir / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
  if (::geteuid() != 0) {
    try {
      CreateTempFile(locked);
      ADD_FAILURE() << "no error";
    } catch (const net::FileError& e) {
      EXPECT_EQ(e.ErrorCode(), EACCES);
    }
  }
  ::chmod(locked.c_str(), 0700);
}

TEST(TempFileNames, PlantedFilesAndLinksAreSkippedNeverFollowed) {
  ScratchDir dir;
  const std::string victim = dir / "victim";
  WriteAll(victim, "keep me");
  // Occupy the names of the next few seconds with links to the victim and plain files.
  std::set<std::string> planted;
  const std::uint32_t now = base::TickCount();
  for (std::uint32_t i = 0; i < 4000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Mail%08X.tmp", static_cast<unsigned>(now + i));
    const std::string path = dir / name;
    if (i % 2 == 0) {
      ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    } else {
      WriteAll(path, "planted");
    }
    planted.insert(path);
  }
  TempFile file = CreateTempFile(dir.Path());
  file.stream.Write("secret");
  file.stream.Close();
  EXPECT_EQ(planted.count(file.path), 0u);
  EXPECT_EQ(ReadAll(victim), "keep me");
  struct stat st;
  ASSERT_EQ(::lstat(file.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AttachmentStorage, LifeCycleLeavesNoFileBehind) {
  ScratchDir dir;
  const std::string binary = FileSized(std::string("bin\0ary", 7));
  {
    Message msg;
    msg.SetAttachmentTempDirectory(dir.Path());
    AttachmentFile& first = StoreAttachment(msg, FileSized("first content"));
    AttachmentFile& second = StoreAttachment(msg, binary);
    EXPECT_NE(first.ContentFilePath(), second.ContentFilePath());
    EXPECT_TRUE(first.OwnsContentFile());
    EXPECT_FALSE(first.ContentBlocked());
    EXPECT_FALSE(first.ContentInMemory());
    EXPECT_EQ(first.ContentFilePath().rfind(dir.Path() + "/Mail", 0), 0u);
    EXPECT_EQ(dir.FileCount(), 2);

    // Reading back twice gives the whole content each time.
    for (int i = 0; i < 2; ++i) {
      net::MemoryStream out;
      second.SaveToStream(out);
      EXPECT_EQ(out.Data(), binary);
      EXPECT_EQ(second.ContentStream(), nullptr);
    }

    msg.Clear();
    EXPECT_EQ(dir.FileCount(), 0);

    StoreAttachment(msg, FileSized("again"));
    EXPECT_EQ(dir.FileCount(), 1);
  }
  EXPECT_EQ(dir.FileCount(), 0);
}

// Small content is kept in memory and reads, saves and copies like content in a file; what
// outgrows the limit, or the budget of its message, goes to a file whole.
TEST(AttachmentStorage, SmallContentStaysInMemory) {
  ScratchDir dir;
  ScratchDir out;
  Message msg;
  msg.SetAttachmentTempDirectory(dir.Path());
  const std::string at_limit(AttachmentFile::kHeldContentMax, 'm');
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    bool in_memory;
  } cases[] = {
      {"empty", {}, true},
      {"small", {std::string("sm\0all", 6)}, true},
      {"at the limit, in pieces", {at_limit.substr(0, 1000), at_limit.substr(1000)}, true},
      {"over the limit, in pieces", {at_limit, "x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& part = static_cast<AttachmentFile&>(msg.CreateAttachment(StringList{}));
    net::ByteStream& stream = part.CreateContentStream();
    std::string content;
    for (const std::string& piece : c.writes) {
      stream.Write(piece);
      content += piece;
    }
    part.FinishContentStream();
    EXPECT_EQ(part.ContentInMemory(), c.in_memory);
    EXPECT_EQ(part.ContentFilePath().empty(), c.in_memory);
    EXPECT_EQ(part.ContentEmpty(), content.empty());
    net::MemoryStream read;
    part.SaveToStream(read);
    EXPECT_EQ(read.Data(), content);
    const std::string copy = out / (std::string(c.name) + ".bin");
    part.WriteToFile(copy);
    EXPECT_EQ(ReadAll(copy), content);
    EXPECT_THROW(part.WriteToFile(copy), net::MailError);
  }
  EXPECT_EQ(dir.FileCount(), 1);

  // The parts of one message keep at most the budget in memory together; the content of one
  // that is dropped frees its share.
  msg.Clear();
  const std::size_t fit = AttachmentFile::kHeldContentBudget / AttachmentFile::kHeldContentMax;
  for (std::size_t i = 0; i < fit; ++i) {
    ASSERT_TRUE(StoreAttachment(msg, at_limit).ContentInMemory()) << i;
  }
  EXPECT_FALSE(StoreAttachment(msg, "one more").ContentInMemory());
  msg.MessageParts().Delete(0);
  EXPECT_TRUE(StoreAttachment(msg, "one more").ContentInMemory());
  EXPECT_EQ(dir.FileCount(), 1);
  msg.Clear();
  EXPECT_EQ(msg.MessageParts().HeldContentBytes(), 0u);
  EXPECT_EQ(dir.FileCount(), 0);
}

TEST(AttachmentStorage, EmptyContentMakesNoFile) {
  ScratchDir dir;
  ScratchDir out;
  Message msg;
  msg.SetAttachmentTempDirectory(dir.Path());
  AttachmentFile& part = StoreAttachment(msg, "");
  EXPECT_EQ(dir.FileCount(), 0);
  EXPECT_TRUE(part.ContentEmpty());
  EXPECT_TRUE(part.ContentFilePath().empty());
  EXPECT_FALSE(part.ContentBlocked());
  net::MemoryStream content;
  part.SaveToStream(content);
  EXPECT_EQ(content.Data(), "");
  part.WriteToFile(out / "empty.bin");
  EXPECT_EQ(ReadAll(out / "empty.bin"), "");
  EXPECT_THROW(part.WriteToFile(out / "empty.bin"), net::MailError);

  // The same part given content again makes its file then, and gives it up when reused.
  part.CreateContentStream().Write(FileSized("late"));
  part.FinishContentStream();
  EXPECT_FALSE(part.ContentEmpty());
  EXPECT_EQ(dir.FileCount(), 1);
  part.CreateContentStream();
  part.FinishContentStream();
  EXPECT_EQ(dir.FileCount(), 0);
}

TEST(AttachmentStorage, ThousandsOfFilesAtOnceGetDistinctNames) {
  ScratchDir dir;
  Message msg;
  msg.SetAttachmentTempDirectory(dir.Path());
  std::set<std::string> paths;
  for (int i = 0; i < 3000; ++i)
    paths.insert(StoreAttachment(msg, FileSized("x")).ContentFilePath());
  EXPECT_EQ(paths.size(), 3000u);
  EXPECT_EQ(dir.FileCount(), 3000);
}

TEST(AttachmentStorage, WriteToFileNeverOverwrites) {
  ScratchDir dir;
  ScratchDir out;
  Message msg;
  msg.SetAttachmentTempDirectory(dir.Path());
  const std::string payload = FileSized("payload");
  AttachmentFile& part = StoreAttachment(msg, payload);

  part.WriteToFile(out / "copy.bin");
  EXPECT_EQ(ReadAll(out / "copy.bin"), payload);

  WriteAll(out / "existing.bin", "original");
  try {
    part.WriteToFile(out / "existing.bin");
    FAIL() << "expected an error";
  } catch (const net::MailError& e) {
    EXPECT_STREQ(e.what(), "Error saving attachment.");
  }
  EXPECT_EQ(ReadAll(out / "existing.bin"), "original");
  EXPECT_THROW(part.WriteToFile(out / "no-such-folder/x"), net::MailError);
}

TEST(AttachmentStorage, AFileGoneAfterWritingIsBlocked) {
  ScratchDir dir;
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise);
    Message msg;
    msg.SetAttachmentTempDirectory(dir.Path());
    msg.SetExceptionOnBlockedAttachments(raise);
    auto& part = static_cast<AttachmentFile&>(msg.CreateAttachment(StringList{}));
    part.CreateContentStream().Write(FileSized("x"));
    ::unlink(part.ContentFilePath().c_str());
    if (raise) {
      try {
        part.FinishContentStream();
        FAIL() << "expected an error";
      } catch (const MessageCannotLoadError& e) {
        EXPECT_EQ(e.what(), "Attachment " + part.ContentFilePath() + " is blocked.");
      }
    } else {
      part.FinishContentStream();
    }
    EXPECT_TRUE(part.ContentBlocked());
  }
}

TEST(AttachmentStorage, AMissingFolderMeansTheCurrentDirectory) {
  ScratchDir cwd;
  const fs::path old = fs::current_path();
  fs::current_path(cwd.Path());
  {
    Message msg;
    msg.SetAttachmentTempDirectory(cwd / "does-not-exist");
    AttachmentFile& part = StoreAttachment(msg, FileSized("here"));
    EXPECT_TRUE(std::regex_match(part.ContentFilePath(), std::regex("Mail[0-9A-F]{8}\\.tmp")));
    EXPECT_EQ(cwd.FileCount(), 1);
  }
  EXPECT_EQ(cwd.FileCount(), 0);
  fs::current_path(old);
}

TEST(MessageParts, AttachmentFileFromPath) {
  AttachmentFile file(nullptr, "/var/spool/mail/report.pdf");
  EXPECT_EQ(file.FileName(), "report.pdf");
  EXPECT_EQ(file.ContentFilePath(), "/var/spool/mail/report.pdf");
  EXPECT_FALSE(file.OwnsContentFile());
  EXPECT_EQ(file.ContentStream(), nullptr);
  EXPECT_EQ(AttachmentFile(nullptr, "bare.txt").FileName(), "bare.txt");
  EXPECT_EQ(AttachmentFile(nullptr).FileName(), "");
}

TEST(AttachmentStorage, AGivenFileIsNeverDeleted) {
  ScratchDir dir;
  WriteAll(dir / "report.pdf", "mine");
  {
    MessageParts parts;
    AttachmentFile& part = parts.Add<AttachmentFile>(dir / "report.pdf");
    EXPECT_EQ(part.FileName(), "report.pdf");
    EXPECT_FALSE(part.OwnsContentFile());
  }
  EXPECT_EQ(ReadAll(dir / "report.pdf"), "mine");
}

}  // namespace
}  // namespace message
