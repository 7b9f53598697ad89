// Messages of a megabyte built to make a careless reader slow (testing/hostile_mail.h), each
// loaded and checked for what a sound reader makes of it. Each load takes a fraction of a
// second; the test's time limit is what catches a reader that takes minutes again, and the
// limit of open files one that keeps a file per part.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "message/attachment_file.h"
#include "message/errors.h"
#include "message/message.h"
#include "message/message_loader.h"
#include "net/byte_stream.h"
#include "testing/hostile_mail.h"
#include "testing/temp_dir.h"

namespace message {
namespace {

namespace fs = std::filesystem;
using test_support::HostileMessage;
using test_support::HostileShape;

constexpr std::size_t kMegabyte = 1024 * 1024;

int FileCount(const test_support::TempDir& dir) {
  return static_cast<int>(
      std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()));
}

const AttachmentFile& AttachmentAt(const Message& msg, int index) {
  const auto* file = dynamic_cast<const AttachmentFile*>(&msg.MessageParts()[index]);
  if (file == nullptr) throw std::runtime_error("not an attachment");
  return *file;
}

std::string Content(const Message& msg, int index) {
  net::MemoryStream out;
  const_cast<AttachmentFile&>(AttachmentAt(msg, index)).SaveToStream(out);
  return out.TakeData();
}

std::string Padded(std::size_t n, std::size_t width) {
  std::string digits = std::to_string(n);
  return std::string(width - std::min(width, digits.size()), '0') + digits;
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class HostileMailTest : public ::testing::TestWithParam<HostileShape> {
 protected:
  HostileMailTest() { msg_.SetAttachmentTempDirectory(scratch_.Path().string()); }
  void TearDown() override {
    msg_.Clear();
    EXPECT_EQ(FileCount(scratch_), 0) << "attachment files left after Clear";
  }

  test_support::TempDir scratch_{"hostile-test"};
  Message msg_;
};

TEST_P(HostileMailTest, LoadsWhatASoundReaderFinds) {
  const std::size_t size = kMegabyte;
  const HostileMessage m = test_support::MakeHostileMessage(GetParam(), size);
  ASSERT_GE(m.text.size(), size);
  net::MemoryStream stream(m.text);
  LoadMessageStream(msg_, stream);
  const MessageParts& parts = msg_.MessageParts();

  switch (m.shape) {
    case HostileShape::kFoldedHeader:
      EXPECT_EQ(msg_.Headers().Count(), static_cast<int>(5 + m.count));
      EXPECT_EQ(msg_.Subject().size(), m.bytes);
      EXPECT_TRUE(msg_.Subject().starts_with("start folded words"));
      EXPECT_TRUE(msg_.Subject().ends_with("line" + Padded(m.count - 1, 7)));
      EXPECT_EQ(msg_.Body().Lines(), std::vector<std::string>{"body"});
      break;
    case HostileShape::kFoldedPartHeader:
      ASSERT_EQ(parts.Count(), 1);
      EXPECT_EQ(parts[0].ContentDescription().size(), m.bytes);
      EXPECT_TRUE(parts[0].ContentDescription().starts_with("start a description"));
      ASSERT_EQ(parts[0].ExtraHeaders().Count(), static_cast<int>(m.count));
      EXPECT_EQ(parts[0].ExtraHeaders()[0], "X-000000=v");
      break;
    case HostileShape::kEncodedWords:
      EXPECT_EQ(msg_.Subject(), Repeat("caf\xC3\xA9", m.count));
      break;
    case HostileShape::kRecipients:
      ASSERT_EQ(msg_.Recipients().Count(), static_cast<int>(m.count));
      EXPECT_EQ(msg_.Recipients()[0].Address(), "u000000@example.org");
      EXPECT_EQ(msg_.Recipients()[msg_.Recipients().Count() - 1].Address(),
                "u" + Padded(m.count - 1, 6) + "@example.org");
      break;
    case HostileShape::kHeaderLines:
      EXPECT_EQ(msg_.Headers().Count(), static_cast<int>(m.count));
      EXPECT_EQ(msg_.Headers().GetHeaderValue("X-" + Padded(m.count - 1, 6)), "v");
      EXPECT_EQ(msg_.Subject(), "many header lines");
      break;
    case HostileShape::kUueOverclaim:
      // Lines that claim 255 bytes but carry none write nothing.
      ASSERT_EQ(parts.Count(), 1);
      EXPECT_EQ(Content(msg_, 0).size(), m.bytes);
      EXPECT_EQ(AttachmentAt(msg_, 0).FileName(), "claims.bin");
      EXPECT_EQ(msg_.Body().Lines(), (std::vector<std::string>{"before", "after"}));
      break;
    case HostileShape::kBinHexRuns:
      ASSERT_EQ(parts.Count(), 1);
      EXPECT_EQ(AttachmentAt(msg_, 0).ContentTransfer(), "binhex40");
      EXPECT_EQ(Content(msg_, 0), std::string(m.bytes, 'A'));
      break;
    case HostileShape::kEmptyParts:
      // Every part is listed with what its headers say, and none has a file.
      ASSERT_EQ(parts.Count(), static_cast<int>(m.count));
      EXPECT_EQ(FileCount(scratch_), 0);
      for (int i = 0; i < parts.Count(); i += 997) {
        EXPECT_TRUE(AttachmentAt(msg_, i).ContentEmpty());
        EXPECT_EQ(parts[i].ContentType(), "x/y");
        EXPECT_EQ(Content(msg_, i), "");
      }
      break;
    case HostileShape::kNestedMultiparts: {
      ASSERT_EQ(parts.Count(), static_cast<int>(m.count));
      for (int i = 0; i < parts.Count(); ++i) EXPECT_EQ(parts[i].ParentPart(), i - 1) << i;
      const auto& innermost = dynamic_cast<const TextPart&>(parts[parts.Count() - 1]);
      EXPECT_EQ(innermost.Body().Lines(), std::vector<std::string>{"innermost"});
      // The closing lines of the enclosing multiparts, read after the innermost part, close
      // them: none is body text.
      EXPECT_EQ(msg_.Body().Count(), 0);
      EXPECT_EQ(msg_.BoundaryStack().Count(), 0);
      break;
    }
    case HostileShape::kLongLine: {
      ASSERT_EQ(parts.Count(), 1);
      // The line comes in lines of 16384 bytes, and the message says so.
      const auto& text = dynamic_cast<const TextPart&>(parts[0]);
      ASSERT_EQ(text.Body().Count(), static_cast<int>((m.bytes + 16383) / 16384));
      EXPECT_EQ(text.Body()[0].size(), 16384u);
      EXPECT_EQ(text.Body()[text.Body().Count() - 1].size(), (m.bytes - 1) % 16384 + 1);
      EXPECT_EQ(msg_.ReadFault(), kLineCutText);
      break;
    }
    case HostileShape::kTinyAttachments:
      // Content that small is kept in memory: no part costs a file.
      ASSERT_EQ(parts.Count(), static_cast<int>(m.count));
      EXPECT_EQ(FileCount(scratch_), 0);
      EXPECT_EQ(Content(msg_, parts.Count() - 1), "z\r\n");
      break;
    case HostileShape::kOrdinary:
      ASSERT_EQ(parts.Count(), 2);
      EXPECT_EQ(Content(msg_, 1).size(), m.bytes);
      EXPECT_EQ(AttachmentAt(msg_, 1).FileName(), "data.bin");
      EXPECT_EQ(msg_.Subject(),
                "Gr\xC3\xBC\xC3\x9F"
                "e with an attachment");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileMailTest,
                         ::testing::ValuesIn(test_support::AllHostileShapes()),
                         [](const ::testing::TestParamInfo<HostileShape>& param) {
                           return test_support::MakeHostileMessage(param.param, 0).name;
                         });

int OpenFileCount() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Lowers the limit of open files for as long as it lives.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t limit) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(limit, saved_.rlim_cur);
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
  }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;
  ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Many parts cost in proportion to their number: no part keeps a file open once it is read,
// content of a few bytes needs no file at all, and a message of 160,000 parts loads within a
// limit of a handful of open files.
TEST(HostileMail, ManyPartsOpenNoFiles) {
  struct Case {
    const char* name;
    std::size_t count;
    std::string content;
    bool typed;
    int files;
  } cases[] = {
      {"160,000 tiny attachments", 160000, "z", true, 0},
      {"parts without a type", 20000, "z", false, 0},
      {"attachments that need a file each", 300, std::string(5000, 'z'), true, 300},
  };
  const OpenFileLimit limit(static_cast<rlim_t>(OpenFileCount() + 8));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir scratch("hostile-test");
    Message msg;
    msg.SetAttachmentTempDirectory(scratch.Path().string());
    net::MemoryStream stream(test_support::MakePartsMessage(c.count, c.content, c.typed).text);
    LoadMessageStream(msg, stream);
    EXPECT_EQ(msg.ReadFault(), "");
    const MessageParts& parts = msg.MessageParts();
    ASSERT_EQ(parts.Count(), static_cast<int>(c.count));
    EXPECT_EQ(FileCount(scratch), c.files);
    const int last = parts.Count() - 1;
    if (c.typed) {
      EXPECT_EQ(Content(msg, last), c.content + "\r\n");
    } else {
      EXPECT_EQ(dynamic_cast<const TextPart&>(parts[last]).Body().Lines(),
                std::vector<std::string>{c.content});
    }
    EXPECT_EQ(msg.Body().Count(), 0);
  }
}

// An empty attachment keeps everything the export lists of it; only the file is missing.
TEST(HostileMail, AnEmptyAttachmentIsListedWithItsName) {
  test_support::TempDir scratch("hostile-test");
  Message msg;
  msg.SetAttachmentTempDirectory(scratch.Path().string());
  net::MemoryStream stream(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: application/pdf; name=\"empty.pdf\"\r\n"
      "Content-Description: nothing inside\r\nContent-Location: http://example.org/e.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "--b--\r\n");
  LoadMessageStream(msg, stream);
  ASSERT_EQ(msg.MessageParts().Count(), 1);
  const AttachmentFile& part = AttachmentAt(msg, 0);
  EXPECT_EQ(part.FileName(), "empty.pdf");
  EXPECT_EQ(part.ContentType(), "application/pdf");
  EXPECT_EQ(part.ContentDescription(), "nothing inside");
  EXPECT_EQ(part.ContentLocation(), "http://example.org/e.pdf");
  EXPECT_TRUE(part.ContentEmpty());
  EXPECT_EQ(FileCount(scratch), 0);
}

}  // namespace
}  // namespace message
