// run_control.h: requests that reach the running machine from outside the
// emulation thread's own work: a signal asking for a normal exit, Ctrl-C or
// the window's menu asking to stop at the console. The handlers and callers
// only set flags; the emulation loop looks at them between two slices of
// micro steps, so a request is served at the next check, never inside a step.
#pragma once

#include <csignal>

#include "host/signals.h"

// Set by SIGTERM, SIGHUP (and SIGINT when the console cannot be used): the
// run ends at the next check through the normal shutdown.
bool exit_requested();
// Set by Ctrl-C while the console can be used, or by the menu: the machine
// stops at the next check and the console opens.
bool stop_requested();
// Clear a served request (a second signal that comes meanwhile then counts
// as a first one again).
void clear_exit_request();
void clear_stop_request();
// Asks for the stop as Ctrl-C does. Returns false (and asks nothing) when the
// console cannot be used: standard input is no terminal and --console was not given.
bool request_console_stop();
// Asks for the normal exit as SIGTERM does.
void request_exit();

// The pause of the window (System -> Pause, the Pause key): while it is on the
// emulation loop runs no micro step but keeps the window served.
void set_machine_paused(bool paused);
bool machine_paused();

// For the signal handlers: raise a request; true when one of the kind was
// already waiting.
bool raise_exit_request();
bool raise_stop_request();

// Whether the console can be used in this run; start-up decides.
void set_console_usable(bool usable);
bool console_usable();

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (run_signals.cpp; the
// host's calls are host/signals.h's, which also has stdin_is_terminal()). A
// second signal that comes while the first is still waiting to be served ends
// the process at once, by the signal's default action.
void install_run_signals();
