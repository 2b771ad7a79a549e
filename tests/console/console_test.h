// console_test.h: what the console tests share: the test microprograms and a
// vandrel process driven through a pipe or a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/micro_asm.h"
#include "support/scratch.h"

// An Mcode machine in miniature: address 0 starts it, a dispatch point takes
// each Mcode byte (code frame 0, from memory word 0 on: bytes 01 02 03 01, then
// zeros), every Mcode routine counts in r5 and dispatches again, and the timer
// interrupt (entry 12) acknowledges the timer, prints r5 with "-1-" and starts
// counting afresh. Without timer requests it runs forever.
MicroProgram tick_program();
// Words of tick_program: the label of the dispatch loop ("next") and where
// the Mcode routine of byte 2 begins ("op2").

// A run directory: the program's PROM images, an img/ directory.
void write_run_dir(const std::string &dir, const MicroProgram &p);

// vandrel started in dir with args; standard input a pipe (or a pseudo-
// terminal), standard output and standard error to files of dir.
class Vandrel {
 public:
  Vandrel(const std::string &dir, const std::vector<std::string> &args, bool pty = false);
  ~Vandrel(); // kills the program when it still runs
  Vandrel(const Vandrel &) = delete;
  Vandrel &operator=(const Vandrel &) = delete;

  void send(const std::string &text); // to standard input
  void close_input();
  void signal(int sig);
  // Exit code (0-255), 128 + signal for a signal, -1 on timeout.
  int wait_exit(int timeout_ms = 30000);
  std::string out() const; // standard output so far (the terminal's output with a pty)
  std::string err() const;
  // Waits until standard output holds text; false after timeout_ms, or as
  // soon as the program has ended without writing it.
  bool wait_out(const std::string &text, int timeout_ms = 20000) const;
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int in_ = -1;     // the pipe's or the terminal's master side
  bool pty_ = false;
  mutable std::string pty_out_;
  void drain() const;
};

// Runs vandrel to its end with the given standard input; returns the exit code.
int run_vandrel(const std::string &dir, const std::vector<std::string> &args,
                const std::string &input, std::string *out = nullptr, std::string *err = nullptr);

// The lines of text that end in suffix, in order.
std::vector<std::string> lines_ending(const std::string &text, const std::string &suffix);

// A console session in a run directory of tick_program: vandrel --headless
// --console with the commands on standard input, its output kept.
class ConsoleSession : public ::testing::Test {
 protected:
  TempDir d;
  std::string out, err;
  void SetUp() override { write_run_dir(d.path(), tick_program()); }
  int session(const std::string &commands, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--headless", "--console"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_vandrel(d.path(), args, commands, &out, &err);
  }
};
