// host_signal.cpp: the host's signal calls (POSIX; a host without SIGXFSZ has
// nothing to ignore).
#include "shell/host_signal.h"

#include <csignal>

#include "shell/replace_file.h"

namespace {

// The handler returns at once when replace_defer_signal takes the signal over. Otherwise it
// removes the temporary files, restores the default action and raises the signal again, so the
// parent process sees a death by that signal.
extern "C" void end_cleanly(int sig) {
  if (replace_defer_signal(sig)) return;
  replace_remove_temps();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

} // namespace

void ignore_file_size_signal() {
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void end_cleanly_on_signals() {
  std::signal(SIGINT, end_cleanly);
  std::signal(SIGTERM, end_cleanly);
#ifdef SIGHUP
  std::signal(SIGHUP, end_cleanly);
#endif
}
