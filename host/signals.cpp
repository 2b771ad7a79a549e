// signals.cpp: the host's signal calls (POSIX; a host without SIGXFSZ has
// nothing to ignore).
#include "host/signals.h"

#include <csignal>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "host/replace_file.h"

namespace {

// Routes ending signals to one handler, which yields to a commit under way or removes temporary
// files before dying.
extern "C" void end_cleanly(int sig) {
  if (replace_defer_signal(sig)) return;
  replace_remove_temps();
  // Without the default action back, raise would enter this handler again.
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

void keep_run_signals_off_this_thread() {
#ifndef _WIN32
  sigset_t run_signals;
  sigemptyset(&run_signals);
  sigaddset(&run_signals, SIGINT);
  sigaddset(&run_signals, SIGTERM);
  sigaddset(&run_signals, SIGHUP);
  // Adds to the calling thread's mask only; threads it starts inherit it.
  pthread_sigmask(SIG_BLOCK, &run_signals, nullptr);
#endif
}
