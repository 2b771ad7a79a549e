// Signals during a rewrite: a second SIGTERM still ends the program at once
// (the emergency exit), but a rewrite that has begun, such as the disk's
// write-back, is finished first, and a temporary file of a rewrite not begun
// (a floppy file being received) is removed. Each case runs in a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "host/fs.h"
#include "host/lock.h"
#include "host/replace_file.h"
#include "shell/run_control.h"
#include "support/child.h"
#include "support/scratch.h"

namespace {

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  list_directory(dir.c_str(), names);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs body in a child whose first SIGTERM has already been served as the
// exit request, so that each further one is the emergency exit; SIGTERM is
// sent over and over from a moment after the child reports ready until it
// has gone. Returns its wait status, or -1 when it was not ready (its status
// then if it ended) or did not go within 30 s (it is killed then).
template <typename Body> int run_under_signals(Body body, unsigned start_us) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(ready[0]);
    install_run_signals();
    raise_exit_request();
    body(ready[1]);
    _exit(0);
  }
  close(ready[1]); // a child that ends before it is ready ends the read
  char c;
  const bool is_ready = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  int status = 0;
  if (!is_ready) return wait_child(child, 30000, &status) ? status : -1;
  usleep(start_us);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    kill(child, SIGTERM);
    if (waitpid(child, &status, WNOHANG) == child) return status;
    usleep(200);
  }
  wait_child(child, 0, &status); // kills it
  return -1;
}

// Ended by SIGTERM: by its default action, or with status 128 + 15 when the
// handler itself ends the process.
bool ended_by_sigterm(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
         (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
}

void say_ready(int fd) {
  char c = 'r';
  if (write(fd, &c, 1) != 1) _exit(3);
}

TEST(RunSignals, SecondSignalWaitsForAStartedRewrite) {
  TempDir dir;
  const std::string old_bytes(32u << 20, 'o'), new_bytes(32u << 20, 'n');
  dir.write("disk.img", old_bytes);
  const std::string path = dir.file("disk.img");
  int status = run_under_signals(
      [&](int fd) {
        say_ready(fd);
        // The signals arrive during this write, which is finished before they end the process.
        if (!replace_file(path.c_str(), new_bytes.data(), new_bytes.size())) _exit(4);
        pause();
      },
      2000);
  EXPECT_TRUE(ended_by_sigterm(status)) << status;
  EXPECT_TRUE(dir.read("disk.img") == new_bytes) << "the write-back was cut short";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"disk.img"});
}

TEST(RunSignals, EmergencyExitRemovesTheTemporaryFileOfAPendingRewrite) {
  TempDir dir;
  dir.write("file.bin", "the old file");
  const std::string path = dir.file("file.bin");
  int status = run_under_signals(
      [&](int fd) {
        std::string temp;
        std::FILE *f = replace_open(path.c_str(), temp); // a floppy file being received
        if (!f) _exit(4);
        std::fputs("half a transfer", f);
        std::fflush(f);
        say_ready(fd);
        for (;;) pause();
      },
      0);
  EXPECT_TRUE(ended_by_sigterm(status)) << status;
  EXPECT_EQ(dir.read("file.bin"), "the old file");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.bin"}) << "a temporary file survived";
}

// The lock note of an image in use goes with the process, also when a signal
// ends it during a write-back.
TEST(RunSignals, EmergencyExitRemovesTheLockNotesItHolds) {
  TempDir dir;
  const std::string old_bytes(32u << 20, 'o'), new_bytes(32u << 20, 'n');
  dir.write("disk.img", old_bytes);
  const std::string path = dir.file("disk.img");
  for (bool during_write : {false, true}) {
    int status = run_under_signals(
        [&](int fd) {
          HostLock lock;
          long holder = 0;
          if (lock_file(path.c_str(), true, lock, holder) != LockResult::taken) _exit(4);
          say_ready(fd);
          if (during_write && !replace_file(path.c_str(), new_bytes.data(), new_bytes.size())) _exit(5);
          for (;;) pause();
        },
        during_write ? 2000 : 0);
    EXPECT_TRUE(ended_by_sigterm(status)) << status;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"disk.img"}) << "the lock note survived";
  }
}

} // namespace
