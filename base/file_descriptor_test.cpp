#include "base/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace base {
namespace {

bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptorTest, ClosesWhatItOwnsExactlyOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int read_end = fds[0];
  {
    FileDescriptor owner(read_end);
    FileDescriptor moved = std::move(owner);
    EXPECT_FALSE(owner.IsOpen());
    EXPECT_EQ(moved.Get(), read_end);
  }
  EXPECT_FALSE(IsOpenDescriptor(read_end));

  FileDescriptor write_end(fds[1]);
  const int released = write_end.Release();
  EXPECT_FALSE(write_end.IsOpen());
  EXPECT_EQ(write_end.Close(), 0);
  EXPECT_TRUE(IsOpenDescriptor(released));
  ::close(released);
}

TEST(FileDescriptorTest, WriteAllGoesOnAfterShortWritesAndReportsFailures) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FileDescriptor read_end(fds[0]);
  FileDescriptor write_end(fds[1]);
  // More than a pipe holds, so the writes come back short until the reader catches up.
  const std::string data(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end.Get(), buffer, sizeof buffer)) > 0;)
      received.append(buffer, n);
  });
  EXPECT_TRUE(WriteAll(write_end.Get(), data));
  write_end.Reset();
  reader.join();
  EXPECT_EQ(received, data);

  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  FileDescriptor orphan(fds[1]);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  errno = 0;
  EXPECT_FALSE(WriteAll(orphan.Get(), "x"));
  EXPECT_EQ(errno, EPIPE);
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace base
