// child.cpp: waiting for a test's child processes under a time limit.
#include "support/child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

// Polls a child without blocking until it ends or a steady-clock deadline passes; a separate probe
// detects the end without reaping.
bool wait_child(pid_t pid, int timeout_ms, int *status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return false;
    // Checked after the poll, so even a timeout of 0 looks once.
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (status) *status = st;
  return true;
}

bool child_ended(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  // While the child still runs, waitid also returns 0 but leaves si_pid 0, hence the zeroed info.
  return info.si_pid == pid;
}

std::string time_limited(const std::string &command, int seconds) {
  return "timeout -k 5 " + std::to_string(seconds) + " " + command;
}
