// console.h: the machine console. It stops the machine and takes commands on
// standard input (from a terminal with line editing, or from a pipe): stepping
// and running, breakpoints on micro addresses and on Mcode bytes, watched
// memory words, every register, memory, disassembly with labels, a trace of
// each step, statistics, keyboard input, screenshots, resets and command files.
#pragma once

#include <string>

// After start-up (the PROM images loaded): labels the store, installs the
// console's checks and stop in the run (shell/loops.h) and the fatal path's
// hooks: with the console usable a fatal error stops at the console, without
// it the machine's state is printed on one line of standard error first.
void console_init();

// --do FILE: FILE's console commands run at the start, before the first
// step (the caller stops the machine there); at the file's end the machine
// runs on, or with stay (--console) the console goes on with standard input.
// False, with error "FILE: reason", when the file cannot be read.
bool console_do_at_start(const std::string &path, bool stay, std::string &error);

// A stop: shows why (or the reason a check gave when why is null) and where,
// then takes commands until "go" (returns, the machine runs on), "quit" (sets
// SimExit: the normal exit) or the end of the input (as quit).
void console_session(const char *why);

// The two ends of a session, for a front end that passes the lines in itself
// (the page): the machine stops (why shown, or none, then where it stands),
// and it runs on.
void console_enter(const char *why);
void console_leave();

// What a command line asks of the session.
enum ConsoleNext { CONSOLE_STAY, CONSOLE_GO, CONSOLE_QUIT };
// Carries out one command line. After a fatal error (fatal true) the machine
// cannot go on: commands that would run or reset it are refused.
ConsoleNext console_command(const std::string &line, bool fatal = false);

// Writes the display area as a PNG file in the current display format and
// colours. False with error set when it cannot.
bool console_screenshot(const char *path, std::string &error);
