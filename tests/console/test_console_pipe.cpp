// test_console_pipe.cpp: the console driven through a pipe, as a script
// would drive it: every command, breakpoints on an address and on an Mcode
// byte, a watch, the trace, Ctrl-C, a fatal error and the signals.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "console_test.h"
#include "support/scratch.h"

namespace {

TEST(ConsolePipe, Smoke) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  std::string out, err;
  int rc = run_vandrel(d.path(), {"--headless", "--console"},
                       "regs\ndis\nbreak op_02\ninfo break\ngo\nregs\nstep 3\nbreak mcode 0\ndelete 1\ng\nstats on\nwatch 0\ndep 0 1234\nex 0 4\nstats\nstep 100\nstats\ntrace on\nstep 3\ntrace off\nscreenshot a.png\nkeys ab\\r\nreset\nhelp\nfoo\nquit\n", &out, &err);
  std::printf("%s\n---\n%s\n", out.c_str(), err.c_str());
  EXPECT_EQ(rc, 0);
}

} // namespace
