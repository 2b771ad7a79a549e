// run_signals.cpp: the host's calls for the signals that end or stop a run,
// all in this file (POSIX; Windows has SIGINT and SIGTERM only; SIGXFSZ is
// host/signals.cpp's). SIGTERM and SIGHUP ask the run for a normal exit; SIGINT
// asks for the console when it can be used, else for the normal exit too. A
// signal of a kind that is still waiting to be served ends the process at
// once with the default action: the emulation stops there, but a file being
// rewritten (the disk's write-back) is finished first, and the temporary file
// of a rewrite not yet begun (a floppy file being received) is removed.
#include <csignal>

#include "host/replace_file.h"
#include "shell/run_control.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

[[noreturn]] void die_by(int sig) {
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  _exit(128 + sig); // not reached: the default action of these signals ends the process
}

extern "C" void on_run_signal(int sig) {
#ifdef _WIN32
  std::signal(sig, on_run_signal); // Windows resets the handler at each signal
#endif
  bool pending = (sig == SIGINT && console_usable()) ? raise_stop_request() : raise_exit_request();
  if (pending) {
    if (replace_defer_signal(sig)) return; // raised again when the rewrite is done
    replace_remove_temps();
    die_by(sig);
  }
}

} // namespace

void install_run_signals() {
#ifdef _WIN32
  std::signal(SIGINT, on_run_signal);
  std::signal(SIGTERM, on_run_signal);
#else
  struct sigaction sa {};
  sa.sa_handler = on_run_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // no SA_RESTART: a console waiting for a line wakes up
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
#endif
}

bool stdin_is_terminal() {
#ifdef _WIN32
  return _isatty(0) != 0;
#else
  return isatty(0) != 0;
#endif
}
