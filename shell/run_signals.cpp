// run_signals.cpp: what the signals that end or stop a run do (their host
// calls are host/signals.h's). SIGTERM and SIGHUP ask the run for a normal
// exit; SIGINT asks for the console when it can be used, else for the normal
// exit too. A signal of a kind that is still waiting to be served ends the
// process at once with the default action: the emulation stops there, but a
// file being rewritten (the disk's write-back) is finished first, and the
// temporary file of a rewrite not yet begun (a floppy file being received) is
// removed.
#include <csignal>

#include "host/replace_file.h"
#include "host/signals.h"
#include "shell/run_control.h"

namespace {

extern "C" void on_run_signal(int sig) {
  bool pending = (sig == SIGINT && console_usable()) ? raise_stop_request() : raise_exit_request();
  if (pending) {
    if (replace_defer_signal(sig)) return; // raised again when the rewrite is done
    replace_remove_temps();
    die_by_signal(sig);
  }
}

} // namespace

void install_run_signals() { install_run_signal_handler(on_run_signal); }
