// line_input.h: the console's command lines from standard input: with
// readline's line editing and history when it is a terminal (on Windows the
// console's own), read plainly from a pipe or file otherwise. Waiting never blocks the rest of the program: the
// wait wakes for signals (Ctrl-C cancels the line being typed, SIGTERM and
// SIGHUP end the wait) and every few tens of milliseconds for the idle work
// (the window kept alive while the console waits).
#pragma once

#include <string>

enum LineResult {
  LINE_OK,   // line holds a command line (without its line end)
  LINE_EOF,  // standard input has ended
  LINE_EXIT, // an exit was requested (a signal, the window closed)
};

// Reads one line. prompt is shown on a terminal only. idle, when given, runs
// while nothing arrives; it returns false when the wait should end (LINE_EXIT).
LineResult read_console_line(const char *prompt, std::string &line, bool (*idle)());
