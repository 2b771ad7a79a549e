// test_console_back.cpp: going back in time at the console. In the demo's run
// (its boot, its command file typed, its timer, console keys and deposits),
// with every engine and with the host's clock, a state saved, then "back N"
// and "step N", saves the same file, for N within a checkpoint's interval and
// across checkpoints; back to break finds the stops before now, newest first;
// back mcode lands after the dispatch; an input after going back drops the
// later timeline; detach and attach are crossed like any input; the
// history's settings and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console_test.h"
#include "engine/cpu.h"
#include "support/scratch.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class DemoBack : public ::testing::TestWithParam<const char *> {
 protected:
  TempDir d;
  std::string out, err;
  void SetUp() override {
    std::filesystem::copy(VANDREL_RUN_DIR, d.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
};

// Steps to go on to, then steps to go back and forth: at the boot, while the
// command file types "help" and "dir", and later in the listing; back 1, a few
// thousand steps, more than a checkpoint's interval (2^22 steps) and back
// to the start, across every checkpoint.
struct Point {
  unsigned long long run, back;
};
const Point points[] = {{1500000, 1}, {700001, 4321}, {6000000, 2500000}, {21000000, 777},
                        {9000000, 4194305}, {3, 3000000}, {5, 38000000}};

std::string back_and_forth(bool with_inputs) {
  std::string cmds;
  int n = 0;
  for (const Point &p : points) {
    ++n;
    cmds += "step " + std::to_string(p.run) + "\n";
    if (with_inputs && n == 2) cmds += "dep 1F000 1234\nkeys x\n";
    if (with_inputs && n == 4) cmds += "dep Pc_reg 1\n";
    const std::string a = "a" + std::to_string(n) + ".vst", b = "b" + std::to_string(n) + ".vst";
    cmds += "save " + a + "\nback " + std::to_string(p.back) + "\nstep " + std::to_string(p.back) + "\nsave " + b +
            "\n";
  }
  return cmds + "show history\nquit\n";
}

void expect_same_files(const TempDir &d, const std::string &out) {
  for (size_t n = 1; n <= sizeof points / sizeof points[0]; ++n) {
    const std::string a = d.read("a" + std::to_string(n) + ".vst");
    ASSERT_FALSE(a.empty()) << out;
    EXPECT_TRUE(a == d.read("b" + std::to_string(n) + ".vst")) << "point " << n;
  }
}

TEST_P(DemoBack, BackThenStepSavesTheSameState) {
  if (std::string(GetParam()) == "native" && !native_available()) GTEST_SKIP() << "no native tier in this build";
  const std::string engine = std::string("--engine=") + GetParam();
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--console", engine, "--keys", " ", "--cmd", "demo.cmd"},
                        back_and_forth(true), &out, &err),
            0)
      << err;
  expect_same_files(d, out);
  EXPECT_TRUE(has(out, "Back 2500000 steps, at step 5700001.")) << out;
  EXPECT_TRUE(has(out, "History on: steps 0 to 38200009 (5.730 s of machine time)")) << out;
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Engines, DemoBack, ::testing::Values("native", "blocks", "step"));

// The host's clock: its timer requests come when they come, the history logs
// them with their steps and the run forward takes them at the same steps.
TEST_F(DemoBack, BackThenStepWithTheHostsClock) {
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--host-clock", "--console", "--keys", " ", "--cmd", "demo.cmd"},
                        back_and_forth(false), &out, &err),
            0)
      << err;
  expect_same_files(d, out);
}

// The cartridge's changes are inputs of the history: back across an attach
// of another image and a detach shows the drive as it was (off line between
// them, on line before), and the run forward saves the same file again.
TEST_F(DemoBack, BackAcrossDetachAndAttachAndForwardAgain) {
  std::filesystem::copy_file(d.file("img/dsk_1.img"), d.file("img/dsk_2.img"));
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--console", "--keys", " ", "--cmd", "demo.cmd"},
                        "step 3000000\ndetach\nstep 1000000\nattach dsk_2.img\nstep 6000000\nsave a.vst\n"
                        "back 6500000\nex SimDskOn\nback 2500000\nex SimDskOn\nstep 9000000\nsave b.vst\nquit\n",
                        &out, &err),
            0)
      << err;
  EXPECT_TRUE(has(out, "Back 6500000 steps, at step 3500000.\n=> ")) << out;
  EXPECT_TRUE(has(out, "Back 2500000 steps, at step 1000000.\n=> ")) << out;
  const size_t off = out.find("SimDskOn"), on = out.find("SimDskOn", off + 1);
  ASSERT_NE(on, std::string::npos) << out;
  EXPECT_EQ(out.substr(off, out.find('\n', off) - off), "SimDskOn               0   the drive is on line");
  EXPECT_EQ(out.substr(on, out.find('\n', on) - on), "SimDskOn               1   the drive is on line");
  const std::string a = d.read("a.vst");
  ASSERT_FALSE(a.empty()) << out;
  EXPECT_TRUE(a == d.read("b.vst"));
  EXPECT_EQ(err, "");
}

// A detach after going back is an input like a deposit: it drops the later
// timeline and says so; a restored state (its cartridge loaded again) starts
// the history afresh, with nothing to say about the later timeline.
TEST_F(DemoBack, DetachStartsANewTimelineARestoreStartsAfresh) {
  const struct {
    const char *line;
    bool new_timeline;
  } cases[] = {{"detach", true}, {"restore s.vst", false}};
  for (const auto &c : cases) {
    ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--console", "--keys", " ", "--cmd", "demo.cmd"},
                          std::string("step 3000000\nsave s.vst\nstep 5000\nback 1000\n") + c.line + "\nquit\n",
                          &out, &err),
              0)
        << err;
    EXPECT_EQ(has(out, "-- Vandrel : A new timeline from step "), c.new_timeline) << c.line << "\n" << out;
    if (c.new_timeline) {
      EXPECT_TRUE(has(out, "-- Vandrel : A new timeline from step 3004000: the 1000 later steps of the history are "
                           "dropped --\n"))
          << out;
    }
  }
}

class ConsoleBack : public ConsoleSession {};

// back to break goes to the last stop before now (not the one the machine
// stands at), then to the one before; with none left it says so and stays.
TEST_F(ConsoleBack, BackToBreakFindsTheStopsBeforeNowNewestFirst) {
  EXPECT_EQ(session("break mcode 0\ngo\nstats\ngo\nstats\ngo\nback to break\nback to break\nback to break\nquit\n"), 0)
      << err;
  size_t first = out.find("steps "), second = out.find("steps ", first + 1);
  ASSERT_NE(second, std::string::npos) << out;
  const std::string s1 = out.substr(first + 6, out.find(' ', first + 6) - first - 6);
  const std::string s2 = out.substr(second + 6, out.find(' ', second + 6) - second - 6);
  EXPECT_TRUE(has(out, "dispatched at 024\nBack to the last stop before, at step " + s2 + ".\n=> 025")) << out;
  EXPECT_TRUE(has(out, "dispatched at 024\nBack to the last stop before, at step " + s1 + ".\n=> 025")) << out;
  EXPECT_TRUE(has(err, "back to break: no breakpoint or watch stops in the history (back to step 0); the machine "
                       "stays at step " + s1 + "\n"))
      << err;
}

// back mcode N: to just after the dispatch N Mcodes back; step N after back N
// from there is where mstep left it.
TEST_F(ConsoleBack, BackMcodeLandsAfterTheDispatch) {
  EXPECT_EQ(session("mstep 5\nregs\nmstep 3\nback mcode 3\nregs\nback 2\nstep 2\nregs\nquit\n"), 0) << err;
  const size_t r1 = out.find("pc  "), r2 = out.find("pc  ", r1 + 1), r3 = out.find("pc  ", r2 + 1);
  ASSERT_NE(r3, std::string::npos) << out;
  EXPECT_EQ(out.substr(r1, out.find('\n', r1) - r1), out.substr(r2, out.find('\n', r2) - r2));
  EXPECT_EQ(out.substr(r2, out.find('\n', r2) - r2), out.substr(r3, out.find('\n', r3) - r3));
  EXPECT_TRUE(has(out, "Back 3 Mcodes, at step ")) << out;
}

// An input after going back starts a new timeline; the console says so.
TEST_F(ConsoleBack, AnInputAfterBackDropsTheLaterSteps) {
  EXPECT_EQ(session("step 5000\nback 1000\ndep 100 1\nback 10\nstep 10\nshow history\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "-- Vandrel : A new timeline from step 4000: the 1000 later steps of the history are "
                       "dropped --\n"))
      << out;
  EXPECT_TRUE(has(out, "History on: steps 0 to 4000 (0.001 s of machine time), 1 checkpoints, 1 inputs")) << out;
}

TEST_F(ConsoleBack, SettingsAndRefusals) {
  EXPECT_EQ(session("back\nset history 128M\nshow history\nset history off\nback 5\nback mcode\nshow history\n"
                    "set history 12X\nback x\nset history on\nstep 10\nback 11\nquit\n"),
            0)
      << err;
  EXPECT_TRUE(has(err, "back: the history holds no step before step 0\n")) << err;
  EXPECT_TRUE(has(out, "History budget 128.0 MB.\nHistory on: steps 0 to 0 (0.000 s of machine time)")) << out;
  EXPECT_TRUE(has(err, "back: the history is off (set history on keeps it)\n")) << err;
  EXPECT_TRUE(has(err, "back mcode: the history is off (set history on keeps it)\n")) << err;
  EXPECT_TRUE(has(out, "History off (set history on keeps it for back).\n")) << out;
  EXPECT_TRUE(has(err, "usage: set history on|off|SIZE|N")) << err;
  EXPECT_TRUE(has(err, "usage: back [N] | back mcode [N] | back to break")) << err;
  EXPECT_TRUE(has(out, "History on, within 128.0 MB: back goes back in time.\n")) << out;
  EXPECT_TRUE(has(out, "The history reaches back 10 steps only (to the oldest checkpoint it keeps).\nBack 10 steps, "
                       "at step 0.\n"))
      << out;
}

} // namespace
