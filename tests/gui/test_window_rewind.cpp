// test_window_rewind.cpp: going back in time in a window session, in a private
// X server. The demo runs in the window with the host's clock (its timer
// requests and speed updates logged by the history, its idle waits); stopped
// at the console, back N then step N saves the state saved before; running
// on, F11 rewinds (5 s of machine time, or as far as the history reaches) and
// the machine runs on from there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui_test_env.h"
#include "support/scratch.h"

namespace {

TEST(WindowRewind, BackAtTheConsoleAndRewindByKeyInAWindowSession) {
  TempDir d;
  std::filesystem::copy(VANDREL_RUN_DIR, d.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  d.write("vandrel.ini", "FullGui = N\nLandscape = N\n");
  const std::string fifo = d.file("console.in");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  VandrelRun run(d.path(), {"--console", "--keys", " ", "--cmd", "demo.cmd"}, fifo);
  const int in = open(fifo.c_str(), O_WRONLY); // opens when the program does
  ASSERT_GE(in, 0);
  auto send = [&](const std::string &s) { ASSERT_EQ(write(in, s.data(), s.size()), static_cast<ssize_t>(s.size())); };
  ASSERT_TRUE(run.wait_output("Stopped at the start")) << run.output();
  send("go\n");
  pause_ms(2000); // the demo boots and types in the window
  kill(run.pid(), SIGINT);
  ASSERT_TRUE(run.wait_output("Stopped (Ctrl-C or the menu)")) << run.output();
  // An idle machine waits for its events on the host's clock: some seconds of
  // machine time have passed, several checkpoints' worth.
  send("save a.vst\nback 5000000\nstep 5000000\nsave b.vst\ngo\n");
  ASSERT_TRUE(run.wait_output("State saved to b.vst")) << run.output();
  EXPECT_TRUE(d.read("a.vst") == d.read("b.vst"));

  const unsigned long win = find_window("V1.30");
  ASSERT_NE(win, 0u);
  xdo("mousemove --window " + std::to_string(win) + " 300 300");
  pause_ms(300);
  xdo("key F11");
  ASSERT_TRUE(run.wait_output("-- Vandrel : Rewound ")) << run.output();
  const std::string out = run.output();
  const size_t at = out.find(" to step ", out.find("-- Vandrel : Rewound "));
  ASSERT_NE(at, std::string::npos) << out;
  const unsigned long long rewound_to = std::strtoull(out.c_str() + at + 9, nullptr, 10);
  pause_ms(500);
  kill(run.pid(), SIGINT);
  ASSERT_TRUE(wait_for([&] { return run.output().rfind("Stopped (Ctrl-C or the menu)") > at; }, 10000))
      << run.output();
  send("stats\nquit\n");
  close(in);
  EXPECT_EQ(run.wait_exit(), 0) << run.output();
  // The machine ran on from where the rewind left it.
  const std::string end = run.output();
  const size_t steps = end.rfind("\nsteps ");
  ASSERT_NE(steps, std::string::npos) << end;
  EXPECT_GT(std::strtoull(end.c_str() + steps + 7, nullptr, 10), rewound_to) << end;
}

} // namespace
