// console_input_posix.cpp: standard input through poll() and read(); the
// program's signal handlers interrupt the wait.
#include "host/console_input.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace {
bool poll_failed = false; // standard input cannot be waited for: taken as ended
}

StdinWait wait_stdin(int ms) {
  struct pollfd p = {0, POLLIN, 0};
  int r = poll(&p, 1, ms);
  if (r > 0) return STDIN_READY;
  if (r == 0) return STDIN_TIMEOUT;
  if (errno == EINTR) return STDIN_INTERRUPTED;
  poll_failed = true;
  return STDIN_READY;
}

bool read_stdin(std::string &to) {
  while (!poll_failed) {
    char buf[4096];
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to.append(buf, static_cast<size_t>(n));
    return true;
  }
  return false;
}
