// console_input.h: the host's calls behind the console's command lines:
// standard input waited for with a time limit, so that the program goes on
// serving its window while the console waits, and read when something came.
#pragma once

#include <string>

enum StdinWait {
  STDIN_READY,       // something to read, or the input has ended (read_stdin tells)
  STDIN_TIMEOUT,     // nothing within the time
  STDIN_INTERRUPTED, // a signal ended the wait early
};

// Waits up to ms milliseconds for standard input.
StdinWait wait_stdin(int ms);
// After STDIN_READY: appends what came to to (on a console, the lines typed
// with its own line editing, as UTF-8). False at the end of the input or on a
// read error, when nothing more will come.
bool read_stdin(std::string &to);
