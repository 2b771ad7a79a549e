// signals.h: how the host delivers signals to the programs. The one thing
// asked of it so far: a file-size limit (ulimit -f) must make a write fail with
// EFBIG, which the programs report and survive, instead of killing them with
// SIGXFSZ half way through a file with the user's data still in memory.
#pragma once

// Ignores SIGXFSZ where the host has it. Every program calls it first thing.
void ignore_file_size_signal();

// For the tools: SIGINT, SIGTERM and SIGHUP end the program by their default
// action, but never in the middle of rewriting a file (the signal waits for
// the commit) and never leaving a temporary file of a rewrite behind.
void end_cleanly_on_signals();

// For a helper thread (the 50 Hz clock): SIGINT, SIGTERM and SIGHUP never go
// to it, so the emulation thread serves them all, one after the other. Two
// signals taken by two threads at once could let the first one's normal exit
// run ahead of the second one's handler.
void keep_run_signals_off_this_thread();

// For the run (shell/run_signals.cpp): handler is called for SIGINT (Ctrl-C),
// SIGTERM and SIGHUP, never restarting a wait it interrupts. On Windows, where
// these come from the console, Ctrl-C is SIGINT, Ctrl-Break SIGTERM, and the
// closing of the console window (or the user's logoff) SIGHUP; the handler runs
// on a thread of its own there, and after a close the process has a few
// seconds to end normally.
void install_run_signal_handler(void (*handler)(int sig));
// Ends the process by sig's default action (its status tells the signal).
[[noreturn]] void die_by_signal(int sig);
// True when standard input is a terminal (a console on Windows).
bool stdin_is_terminal();
// True when standard error is a terminal.
bool stderr_is_terminal();
