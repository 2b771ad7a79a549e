// The host's open-a-regular-file-for-reading: what it refuses, checked on the
// descriptor, without waiting on a FIFO, and its size limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#ifndef _WIN32
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/open.h"
#include "support/scratch.h"

namespace {

TEST(HostOpen, OpensOnlyRegularFilesAndSaysWhy) {
  TempDir dir;
  dir.write("f", "abc");
  dir.mkdir("d");
  struct Case { std::string path; const char *why; int err; };
#ifdef _WIN32
  const Case cases[] = {
      {dir.file("d"), "Is a directory", EISDIR},
      {"NUL", "Not a regular file", EINVAL},
      {dir.file("none"), "No such file or directory", ENOENT},
  };
#else
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
  ASSERT_EQ(symlink("f", dir.file("link").c_str()), 0);
  const Case cases[] = {
      {dir.file("d"), "Is a directory", EISDIR},
      {dir.file("zero"), "Not a regular file", EINVAL},
      {"/dev/null", "Not a regular file", EINVAL},
      {dir.file("none"), "No such file or directory", ENOENT},
  };
#endif
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    errno = 0;
    EXPECT_EQ(open_regular_file(c.path.c_str(), why), nullptr);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(why, c.why);
  }
  // A regular file (on POSIX hosts through a link to it) is read as it is.
#ifdef _WIN32
  const std::string regular = dir.file("f");
#else
  const std::string regular = dir.file("link");
#endif
  std::string why;
  std::FILE *f = open_regular_file(regular.c_str(), why);
  ASSERT_NE(f, nullptr) << why;
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
  EXPECT_STREQ(buf, "abc");
#ifndef _WIN32
  // The stream blocks as an ordinary one: O_NONBLOCK is cleared.
  EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_NONBLOCK, 0);
#endif
  std::fclose(f);
}

#ifndef _WIN32
// Without O_NONBLOCK the open of a FIFO waits for a writer; here it must come
// back at once. A writer opened after a while frees a hanging open, so that a
// fault fails the test instead of stopping it.
TEST(HostOpen, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] {
    std::string why;
    std::FILE *f = open_regular_file(fifo.c_str(), why);
    if (f) std::fclose(f);
    return f == nullptr ? why : std::string("opened");
  });
  const bool prompt = opened.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!prompt) {
    int w = open(fifo.c_str(), O_WRONLY);
    if (w >= 0) close(w);
  }
  EXPECT_TRUE(prompt) << "the open waited on the FIFO";
  EXPECT_EQ(opened.get(), "Not a regular file");
}
#endif

TEST(HostOpen, SizeLimitOnTheOpenAndOnTheWholeRead) {
  TempDir dir;
  dir.write("ten", "0123456789");
  std::string why, bytes;
  EXPECT_EQ(open_regular_file(dir.file("ten").c_str(), why, 9), nullptr);
  EXPECT_EQ(why, "larger than 9 bytes");
  std::FILE *f = open_regular_file(dir.file("ten").c_str(), why, 10);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(read_regular_file(dir.file("ten").c_str(), 10, bytes, why)) << why;
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_FALSE(read_regular_file(dir.file("ten").c_str(), 9, bytes, why));
  EXPECT_EQ(why, "larger than 9 bytes");
  EXPECT_EQ(bytes, "");
  dir.mkdir("d");
  EXPECT_FALSE(read_regular_file(dir.file("d").c_str(), 100, bytes, why));
  EXPECT_EQ(why, "Is a directory");
}

} // namespace
