// signals_win.cpp: the host's signal calls on Windows. The run's requests come
// from the console's control events (SetConsoleCtrlHandler), which Windows
// delivers on a thread of its own; the tools keep the C library's SIGINT and
// SIGTERM. Windows has no SIGXFSZ and no signal masks.
#include "host/signals.h"

#include <csignal>
#include <cstdlib>
#include <io.h>
#include <windows.h>

#include "host/replace_file.h"

namespace {

extern "C" void end_cleanly(int sig) {
  if (replace_defer_signal(sig)) return;
  replace_remove_temps();
  std::_Exit(128 + sig);
}

void (*run_handler)(int) = nullptr;

// Windows' C library has no SIGHUP; the run takes its number as POSIX has it.
constexpr int SIGNAL_HANGUP = 1;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT: run_handler(SIGINT); return TRUE;
  case CTRL_BREAK_EVENT: run_handler(SIGTERM); return TRUE;
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    run_handler(SIGNAL_HANGUP);
    // Returning would end the process at once; the normal exit, which writes
    // the disks back, ends it from the emulation thread instead.
    Sleep(INFINITE);
    return TRUE;
  default: return FALSE;
  }
}

} // namespace

void ignore_file_size_signal() {}

void end_cleanly_on_signals() {
  std::signal(SIGINT, end_cleanly);
  std::signal(SIGTERM, end_cleanly);
}

void keep_run_signals_off_this_thread() {}

void install_run_signal_handler(void (*handler)(int sig)) {
  run_handler = handler;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void die_by_signal(int sig) {
  // A console event has no default action of its own to repeat: the status
  // tells the signal, as a shell shows it.
  TerminateProcess(GetCurrentProcess(), 128 + sig);
  std::_Exit(128 + sig);
}

bool stdin_is_terminal() { return _isatty(0) != 0; }
bool stderr_is_terminal() { return _isatty(2) != 0; }
