// signals_posix.cpp: the host's signal calls on POSIX hosts (a host without
// SIGXFSZ has nothing to ignore).
#include "host/signals.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include "host/replace_file.h"

namespace {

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
  std::signal(SIGHUP, end_cleanly);
}

void keep_run_signals_off_this_thread() {
  sigset_t run_signals;
  sigemptyset(&run_signals);
  sigaddset(&run_signals, SIGINT);
  sigaddset(&run_signals, SIGTERM);
  sigaddset(&run_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &run_signals, nullptr);
}

void install_run_signal_handler(void (*handler)(int sig)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // no SA_RESTART: a console waiting for a line wakes up
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

void die_by_signal(int sig) {
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  _exit(128 + sig); // not reached: the default action of these signals ends the process
}

bool stdin_is_terminal() { return isatty(0) != 0; }
bool stderr_is_terminal() { return isatty(2) != 0; }
