// The replace-safely helper: a symbolic link keeps pointing at the replaced
// file, permissions and hard links survive, a new file gets the umask's mode,
// and every failure leaves the old file whole, no temporary file and errno.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/fs.h"
#include "host/replace_file.h"
#include "support/scratch.h"
#ifndef _WIN32
#include "support/child.h"
#endif

namespace {

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  list_directory(dir.c_str(), names);
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
struct stat lstat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

#endif

bool replace_with(const std::string &path, const std::string &bytes) {
  return replace_file(path.c_str(), bytes.data(), bytes.size());
}

// A scratch "target" holding "old", and its replacement begun with text written.
std::FILE *begin_replacing(const TempDir &dir, const char *text, std::string &temp) {
  dir.write("target", "old");
  std::FILE *f = replace_open(dir.file("target").c_str(), temp);
  if (f) std::fputs(text, f);
  return f;
}

TEST(ReplaceFile, ReplacesWholeAndLeavesNothingElse) {
  TempDir dir;
  dir.write("image", "old contents");
  ASSERT_TRUE(replace_with(dir.file("image"), "brand new"));
  EXPECT_EQ(dir.read("image"), "brand new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"image"});
}

// Links, modes and file-size limits: POSIX hosts.
#ifndef _WIN32
// A link to a file elsewhere: the file it names gets the new contents (its
// temporary file lives beside it), the link stays a link.
TEST(ReplaceFile, SymbolicLinkIsFollowedAndKept) {
  TempDir dir;
  dir.write("disks/real.img", "old");
  ASSERT_EQ(symlink("disks/real.img", dir.file("link.img").c_str()), 0);
  ASSERT_EQ(symlink("link.img", dir.file("chain.img").c_str()), 0);
  ASSERT_TRUE(replace_with(dir.file("chain.img"), "new"));
  EXPECT_EQ(dir.read("disks/real.img"), "new");
  EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("link.img")).st_mode));
  EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("chain.img")).st_mode));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"chain.img", "disks", "link.img"}));
  EXPECT_EQ(names_in(dir.file("disks")), std::vector<std::string>{"real.img"});
}

// A link whose file does not exist yet creates that file.
TEST(ReplaceFile, DanglingLinkCreatesItsFile) {
  TempDir dir;
  dir.mkdir("disks");
  ASSERT_EQ(symlink("disks/new.img", dir.file("link.img").c_str()), 0);
  ASSERT_TRUE(replace_with(dir.file("link.img"), "made"));
  EXPECT_EQ(dir.read("disks/new.img"), "made");
  EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("link.img")).st_mode));
}

TEST(ReplaceFile, ModeIsKeptAndNewFilesGetTheUmasks) {
  TempDir dir;
  struct Case { const char *name; mode_t mode; } cases[] = {{"private", 0600}, {"shared", 0664}, {"exec", 0750}};
  for (const Case &c : cases) {
    dir.write(c.name, "old");
    ASSERT_EQ(chmod(dir.file(c.name).c_str(), c.mode), 0);
    ASSERT_TRUE(replace_with(dir.file(c.name), "new")) << c.name;
    EXPECT_EQ(lstat_of(dir.file(c.name)).st_mode & 07777, c.mode) << c.name;
  }
  // The owner too, where the user may give files away (root).
  if (geteuid() == 0) {
    dir.write("theirs", "old");
    ASSERT_EQ(chown(dir.file("theirs").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(replace_with(dir.file("theirs"), "new"));
    EXPECT_EQ(lstat_of(dir.file("theirs")).st_uid, 65534u);
    EXPECT_EQ(lstat_of(dir.file("theirs")).st_gid, 65534u);
  }
  mode_t old_mask = umask(027);
  bool made = replace_with(dir.file("fresh"), "x");
  umask(old_mask);
  ASSERT_TRUE(made);
  EXPECT_EQ(lstat_of(dir.file("fresh")).st_mode & 07777, 0640u);
}

// Both names keep seeing one file, which holds the new contents.
TEST(ReplaceFile, HardLinksAreKept) {
  TempDir dir;
  dir.write("a.img", "the old contents, longer than the new");
  ASSERT_EQ(link(dir.file("a.img").c_str(), dir.file("b.img").c_str()), 0);
  ASSERT_EQ(chmod(dir.file("a.img").c_str(), 0640), 0);
  ASSERT_TRUE(replace_with(dir.file("a.img"), "short new"));
  EXPECT_EQ(dir.read("a.img"), "short new");
  EXPECT_EQ(dir.read("b.img"), "short new");
  struct stat a = lstat_of(dir.file("a.img")), b = lstat_of(dir.file("b.img"));
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  EXPECT_EQ(a.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.img", "b.img"}));
}

// A write that fails half way (the file-size limit, as a full disk would): the
// old file whole, no temporary file, errno EFBIG for the caller's message. The
// same for a file with a second link, which is written in place only after the
// temporary file has taken everything. Run in a child, as the limit is per process.
TEST(ReplaceFile, FailedWriteLeavesOldFileAndNoTemporary) {
  TempDir dir;
  const std::string old(3000, 'o');
  dir.write("plain", old);
  dir.write("linked", old);
  ASSERT_EQ(link(dir.file("linked").c_str(), dir.file("other").c_str()), 0);
  const std::string big(1 << 16, 'n');
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small;
        small.rlim_cur = small.rlim_max = 8192;
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
        for (const char *name : {"plain", "linked"}) {
          errno = 0;
          if (replace_with(dir.file(name), big)) _exit(4);
          if (errno != EFBIG) _exit(5);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(dir.read("plain"), old);
  EXPECT_EQ(dir.read("linked"), old);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"linked", "other", "plain"}));
}

#endif

// The file turns into a directory while the new contents are written: the
// rename fails, errno says why, and the temporary file is gone.
TEST(ReplaceFile, FailedCommitLeavesNoTemporaryAndKeepsErrno) {
  TempDir dir;
  std::string temp;
  std::FILE *f = begin_replacing(dir, "new", temp);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(temp.rfind(dir.path() + "/", 0), 0u) << "beside the file: " << temp;
  ASSERT_EQ(std::remove(dir.file("target").c_str()), 0);
  dir.mkdir("target/inside");
  errno = 0;
  EXPECT_FALSE(replace_commit(f, temp, dir.file("target").c_str()));
  EXPECT_TRUE(errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) << errno;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(names_in(dir.file("target")), std::vector<std::string>{"inside"});
}

TEST(ReplaceFile, AbandonedTemporaryLeavesNoTrace) {
  TempDir dir;
  std::string temp;
  std::FILE *f = begin_replacing(dir, "half", temp);
  ASSERT_NE(f, nullptr);
  errno = ENOSPC;
  replace_abandon(f, temp);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(dir.read("target"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
  // Its own clean-up failing (the file is gone already) does not hide the reason.
  errno = EFBIG;
  replace_abandon(nullptr, temp);
  EXPECT_EQ(errno, EFBIG);
}

// Links, permissions, fork and kills: POSIX hosts.
#ifndef _WIN32
// What cannot be replaced is refused before anything is written.
TEST(ReplaceFile, RefusesDirectoriesLoopsAndMissingDirectories) {
  TempDir dir;
  dir.mkdir("sub");
  ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
  struct Case { const char *name; int err; } cases[] = {
      {"sub", EISDIR}, {"loop1", ELOOP}, {"no/such/dir/file", ENOENT}};
  for (const Case &c : cases) {
    std::string temp = "unchanged";
    errno = 0;
    EXPECT_EQ(replace_open(dir.file(c.name).c_str(), temp), nullptr) << c.name;
    EXPECT_EQ(errno, c.err) << c.name;
    EXPECT_TRUE(temp.empty()) << c.name;
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"loop1", "loop2", "sub"}));
  EXPECT_TRUE(names_in(dir.file("sub")).empty());
}

// A file the user has made read-only is not replaced, although a rename in its
// writable directory would be allowed. In a child without root's privileges.
TEST(ReplaceFile, ReadOnlyFileIsRefused) {
  TempDir dir;
  dir.write("ro", "old");
  const std::string path = dir.file("ro");
  EXPECT_EXIT(
      {
        if (chmod(dir.path().c_str(), 0777) != 0 || chmod(path.c_str(), 0444) != 0) _exit(3);
        if (geteuid() == 0 && setuid(65534) != 0) _exit(4);
        errno = 0;
        bool replaced = replace_with(path, "new");
        _exit(!replaced && errno == EACCES ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(dir.read("ro"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ro"});
}
#endif

} // namespace

#ifndef _WIN32
namespace {

// Two names of one file: "a" and "b".
void hard_linked(const TempDir &dir, const std::string &bytes) {
  dir.write("a", bytes);
  ASSERT_EQ(link(dir.file("a").c_str(), dir.file("b").c_str()), 0);
}

std::string big_pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return s;
}

} // namespace

// The rule of the kept copy: a kill at any moment of an in-place rewrite
// leaves the file whole (old or new), or a complete ".a.new" beside it that
// replace_recover copies in, never half a file and nothing to recover it from.
TEST(ReplaceFile, KilledInPlaceRewriteIsAlwaysRecoverable) {
  const size_t size = 8u << 20;
  const std::string old_bytes = big_pattern(size, 1), new_bytes = big_pattern(size, 2);
  // The kills are spread over the later part of a rewrite timed here first,
  // where the copy falls.
  long took_us = 0;
  {
    TempDir dir;
    hard_linked(dir, old_bytes);
    for (int i = 0; i < 2; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(replace_with(dir.file("a"), i ? old_bytes : new_bytes));
      long us = static_cast<long>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
      took_us = i ? std::min(took_us, us) : us;
    }
  }
  int cut_in_copy = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    hard_linked(dir, old_bytes);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char c = 'x';
      if (write(ready[1], &c, 1) != 1) _exit(3);
      _exit(replace_with(dir.file("a"), new_bytes) ? 0 : 4);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    usleep(static_cast<useconds_t>(took_us * (5 + 90 * round / 30) / 100));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_TRUE(wait_child(child, 60000, &status));
    close(ready[0]);
    close(ready[1]);
    std::string now = dir.read("a");
    bool kept = dir.exists(".a.new");
    if (kept) {
      EXPECT_TRUE(dir.read(".a.new") == new_bytes) << "the kept copy is complete";
      cut_in_copy += now != old_bytes && now != new_bytes;
      std::string name;
      EXPECT_EQ(replace_recover(dir.file("a").c_str(), name), ReplaceRecovery::finished);
      EXPECT_EQ(name, dir.file(".a.new"));
      now = dir.read("a");
      EXPECT_TRUE(now == new_bytes);
      EXPECT_FALSE(dir.exists(".a.new"));
    } else {
      EXPECT_TRUE(now == old_bytes || now == new_bytes) << "half a file and no kept copy";
    }
    EXPECT_TRUE(dir.read("b") == now) << "both names see one file";
  }
  // How many kills fell into the copy itself depends on the host's speed.
  std::printf("kills during the in-place copy: %d of 30\n", cut_in_copy);
}

TEST(ReplaceFile, RecoveryFinishesOrNamesTheKeptCopy) {
  TempDir dir;
  hard_linked(dir, "old contents");
  std::string name;
  EXPECT_EQ(replace_recover(dir.file("a").c_str(), name), ReplaceRecovery::none);

  dir.write(".a.new", "new contents, longer");
  // A cut copy: the file half new.
  std::FILE *f = std::fopen(dir.file("a").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fputs("new c", f);
  std::fclose(f);
  EXPECT_EQ(replace_recover(dir.file("a").c_str(), name), ReplaceRecovery::finished);
  EXPECT_EQ(dir.read("a"), "new contents, longer");
  EXPECT_EQ(dir.read("b"), "new contents, longer");
  EXPECT_FALSE(dir.exists(".a.new"));

  // The file cannot be written: the kept copy stays and is named.
  dir.write(".a.new", "newer");
  ASSERT_EQ(chmod(dir.file("a").c_str(), 0444), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(replace_recover(dir.file("a").c_str(), name), ReplaceRecovery::failed);
    EXPECT_EQ(name, dir.file(".a.new"));
    EXPECT_EQ(dir.read(".a.new"), "newer");
  }
  ASSERT_EQ(chmod(dir.file("a").c_str(), 0644), 0);
  ASSERT_EQ(unlink(dir.file("a").c_str()), 0);
  EXPECT_EQ(replace_recover(dir.file("a").c_str(), name), ReplaceRecovery::failed) << "the file is gone";
  EXPECT_EQ(dir.read(".a.new"), "newer");

  // A later replacement, in place or whole, makes a kept copy obsolete.
  dir.write("a", "one");
  EXPECT_TRUE(replace_with(dir.file("a"), "two"));
  EXPECT_FALSE(dir.exists(".a.new"));
  EXPECT_EQ(replace_recover(dir.file("a").c_str(), name), ReplaceRecovery::none);
  dir.write(".b.new", "stale");
  EXPECT_TRUE(replace_with(dir.file("b"), "three")); // "b" has one name now: replaced whole
  EXPECT_FALSE(dir.exists(".b.new"));
}
#endif
