// test_lock.cpp: the image lock where the file system has no locks, so that
// the note beside the image is the lock itself: a note whose process has
// ended is taken over, one of a live process keeps others out, and a note
// that names nobody (a crash while it was written) keeps them out only while
// it is young.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "host/lock.h"
#include "support/child.h"
#include "support/scratch.h"

namespace {

class NoteLock : public ::testing::Test {
 protected:
  TempDir dir;
  std::string image, note;
  void SetUp() override {
    lock_by_note_only(true);
    dir.write("t.img", "image");
    image = dir.file("t.img");
    note = dir.file(".t.img.lock");
  }
  void TearDown() override { lock_by_note_only(false); }
  // The note, written seconds_old seconds ago.
  void leave_note(const std::string &text, int seconds_old) {
    dir.write(".t.img.lock", text);
    const struct timespec t[2] = {{std::time(nullptr) - seconds_old, 0}, {std::time(nullptr) - seconds_old, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, note.c_str(), t, 0), 0);
  }
};

// The id of a process that has ended (and been collected).
long ended_process() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int st;
  EXPECT_TRUE(wait_child(pid, 10000, &st));
  return pid;
}

TEST_F(NoteLock, ANoteOfAnEndedProcessIsTakenOverAndOneOfALiveProcessIsNot) {
  const long live = getppid(), ended = ended_process();
  HostLock lock;
  long holder = -1;
  leave_note(std::to_string(live) + "\n", 60);
  EXPECT_EQ(lock_file(image.c_str(), true, lock, holder), LockResult::busy);
  EXPECT_EQ(holder, live);
  EXPECT_FALSE(lock.held());
  leave_note(std::to_string(ended) + "\n", 0);
  ASSERT_EQ(lock_file(image.c_str(), true, lock, holder), LockResult::taken);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(dir.read(".t.img.lock"), std::to_string(getpid()) + "\n");
  // Held now: another taker finds this process in the note.
  HostLock second;
  EXPECT_EQ(lock_file(image.c_str(), false, second, holder), LockResult::busy);
  EXPECT_EQ(holder, static_cast<long>(getpid()));
  unlock_file(lock);
  EXPECT_FALSE(dir.exists(".t.img.lock"));
}

TEST_F(NoteLock, ANoteThatNamesNobodyKeepsOthersOutForAFewSecondsOnly) {
  HostLock lock;
  long holder = -1;
  for (const char *text : {"", "12ab\n"}) {
    SCOPED_TRACE(text);
    leave_note(text, 1);
    EXPECT_EQ(lock_file(image.c_str(), true, lock, holder), LockResult::busy);
    EXPECT_EQ(holder, 0); // unknown
    leave_note(text, 10);
    ASSERT_EQ(lock_file(image.c_str(), true, lock, holder), LockResult::taken);
    unlock_file(lock);
  }
}

// Whether a note naming pid holder keeps the image busy with that holder's
// number; a process of another user cannot be signalled, yet it lives.
int busy_with(const std::string &image, long holder) {
  HostLock lock;
  long found = -1;
  if (lock_file(image.c_str(), true, lock, found) != LockResult::busy) return 1;
  if (found != holder) return 2;
  return lock.held() ? 3 : 0;
}

TEST_F(NoteLock, ANoteOfALiveProcessOfAnotherUserIsNotTakenOver) {
  if (getuid() != 0) {
    // Pid 1 belongs to another user unless this one runs the system.
    if (kill(1, 0) == 0) GTEST_SKIP() << "pid 1 is this user's";
    leave_note("1\n", 60);
    EXPECT_EQ(busy_with(image, 1), 0);
    return;
  }
  // As root every process can be signalled: a child that has dropped to
  // nobody looks at a note naming its root parent.
  const long parent = getpid();
  leave_note(std::to_string(parent) + "\n", 60);
  for (const std::string &p : {dir.path(), image, note}) ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (kill(static_cast<pid_t>(parent), 0) == 0 || errno != EPERM) _exit(11);
    _exit(busy_with(image, parent));
  }
  ASSERT_GT(pid, 0);
  int st = 0;
  ASSERT_TRUE(wait_child(pid, 10000, &st));
  ASSERT_TRUE(WIFEXITED(st));
  // 1: taken over as stale; 2: busy, but another holder named.
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(dir.read(".t.img.lock"), std::to_string(parent) + "\n");
}

} // namespace
