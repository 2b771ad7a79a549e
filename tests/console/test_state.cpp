// test_state.cpp: saved states and recordings across processes. A machine
// saved after N steps and restored in a new vandrel runs its next M steps to
// the same state and screen as the one that went on; a recorded run replays
// to the same screen; the console's commands over the state table.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "console_test.h"
#include "engine/cpu.h"
#include "engine/workloads.h"
#include "io/io_proc.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "support/scratch.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A copy of the demo's run directory (firmware, disk image, floppy files).
void copy_demo(const std::string &to) {
  std::filesystem::copy(VANDREL_RUN_DIR, to,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// The interpreter of the engine tests, running its pseudo-random Mcode stream
// with the deterministic timer: N steps in this process, saved; M more steps,
// saved again. A new vandrel restores the first file and runs M steps: its
// state file is the second, byte for byte.
TEST(StateAcrossProcesses, RandomMcodeStreamGoesOnTheSameAfterARestore) {
  TempDir d;
  const Workload w = interpreter();
  ASSERT_TRUE(w.program.write_images(d.path()));
  d.mkdir("img");
  ASSERT_TRUE(w.program.load());
  io_power_on();
  clear_machine();
  ASSERT_TRUE(w.program.load());
  reset_cpu(true);
  w.fill_memory();
  const RunOptions saved_options = run_options;
  run_options = RunOptions();
  run_options.deterministic = true;
  std::string error;
  run_machine(700001);
  ASSERT_TRUE(save_state(d.file("n.vst").c_str(), error)) << error;
  run_machine(450003);
  ASSERT_TRUE(save_state(d.file("nm.vst").c_str(), error)) << error;
  run_options = saved_options;

  std::string out, err;
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--deterministic", "--console", "--restore", "n.vst"},
                        "step 450003\nsave r.vst\nquit\n", &out, &err),
            0)
      << out << err;
  EXPECT_EQ(d.read("r.vst"), d.read("nm.vst"));
  // A state that does not restore: the program says why and stops.
  d.write("bad.vst", "VandrelS garbage");
  EXPECT_EQ(run_vandrel(d.path(), {"--headless", "--restore", "bad.vst"}, "", &out, &err), 1);
  EXPECT_EQ(err, "vandrel: bad.vst: truncated (the header is incomplete)\n");
}

class DemoState : public ::testing::Test {
 protected:
  TempDir d;
  std::string out, err;
  void SetUp() override { copy_demo(d.path()); }
  int run(std::vector<std::string> args, const std::string &input = "") {
    return run_vandrel(d.path(), args, input, &out, &err);
  }
};

// A state saved with other PROMs: --restore refuses it, --restore with
// --force takes it and says what differs; --force alone is a usage error.
TEST_F(DemoState, RestoreOverOtherPromsOnlyWithForce) {
  ASSERT_EQ(run({"--headless", "--console", "--keys", " "}, "step 1000000\nsave s.vst\nquit\n"), 0) << err;
  std::string jt = d.read("mcode/jt_01.rom");
  ASSERT_FALSE(jt.empty());
  jt.back() = static_cast<char>(jt.back() ^ 1);
  d.write("mcode/jt_01.rom", jt);
  EXPECT_EQ(run({"--headless", "--restore", "s.vst", "--steps", "1000"}), 1);
  EXPECT_TRUE(has(err, "saved with other PROMs: the jump-table PROMs differ")) << err;
  EXPECT_EQ(run({"--headless", "--restore", "s.vst", "--force", "--steps", "1000"}), 0) << err;
  EXPECT_TRUE(has(err, "restored over other PROMs: the jump-table PROMs differ")) << err;
  EXPECT_TRUE(has(out, "Stopped after 1001000 micro steps")) << out;
  EXPECT_EQ(run({"--headless", "--force"}), 2);
  EXPECT_TRUE(has(err, "--force goes with --restore")) << err;
}

// The demo firmware booted and typing its command file, deterministic: saved
// after N steps, then M more; restored at the console of a new process and by
// --restore, the same M steps end on the same state file and the same PNG.
TEST_F(DemoState, SavedAfterNStepsThenMStepsIsRestoredThenMSteps) {
  ASSERT_EQ(run({"--headless", "--deterministic", "--console", "--keys", " ", "--cmd", "demo.cmd"},
                "step 4000000\nsave n.vst\nstep 3000000\nsave nm.vst\nscreenshot nm.png\nquit\n"),
            0)
      << err;
  ASSERT_EQ(run({"--headless", "--deterministic", "--console"},
                "restore n.vst\nstep 3000000\nsave r.vst\nscreenshot r.png\nquit\n"),
            0)
      << err;
  EXPECT_TRUE(has(out, "State restored from n.vst: step 4000000.")) << out;
  EXPECT_EQ(d.read("r.vst"), d.read("nm.vst"));
  EXPECT_EQ(d.read("r.png"), d.read("nm.png"));
  ASSERT_EQ(run({"--headless", "--deterministic", "--restore", "n.vst", "--steps", "3000000", "--screenshot",
                 "o.png"}),
            0)
      << err;
  EXPECT_TRUE(has(out, "Stopped after 7000000 micro steps")) << out;
  EXPECT_EQ(d.read("o.png"), d.read("nm.png"));
  // The booted demo's state is small: the sectors written, not the image.
  EXPECT_LT(d.read("nm.vst").size(), 1000000u);
}

// A run with the host's own clock recorded, then replayed: the same steps,
// Mcodes and screen, although the clock's requests came when they came.
TEST_F(DemoState, ARecordedRunReplaysToTheSameScreen) {
  ASSERT_EQ(run({"--headless", "--host-clock", "--keys", " ", "--cmd", "demo.cmd", "--steps", "40000000", "--record",
                 "rec.txt",
                 "--screenshot", "a.png"}),
            0)
      << err;
  const std::string first = out.substr(out.find("-- Vandrel : Stopped"));
  const std::string rec = d.read("rec.txt");
  ASSERT_EQ(rec.rfind("vandrel-recording 1\n", 0), 0u) << rec;
  EXPECT_TRUE(has(rec, "\nstart reset\n")) << rec;
  EXPECT_TRUE(has(rec, " timer\n")) << rec;
  EXPECT_TRUE(has(rec, "40000000 end\n")) << rec;
  // The replay ignores this run's own keys and stops where the recording did.
  ASSERT_EQ(run({"--headless", "--keys", "xyz", "--replay", "rec.txt", "--screenshot", "b.png"}), 0) << err;
  EXPECT_EQ(out.substr(out.find("-- Vandrel : Stopped")), first);
  EXPECT_EQ(d.read("b.png"), d.read("a.png"));

  // A recording from a saved state names it; the replay restores it first.
  ASSERT_EQ(run({"--headless", "--deterministic", "--keys", " ", "--steps", "3000000", "--console"},
                "step 3000000\nsave s.vst\nquit\n"),
            0);
  ASSERT_EQ(run({"--headless", "--host-clock", "--restore", "s.vst", "--keys", "help\\r", "--steps", "20000000",
                 "--record",
                 "rec2.txt", "--screenshot", "c.png"}),
            0)
      << err;
  EXPECT_TRUE(has(d.read("rec2.txt"), "\nstart state ")) << d.read("rec2.txt");
  ASSERT_EQ(run({"--headless", "--replay", "rec2.txt", "--screenshot", "e.png"}), 0) << err;
  EXPECT_EQ(d.read("e.png"), d.read("c.png"));
  // The saved state changed since: the replay is refused.
  std::filesystem::copy_file(d.file("rec.txt"), d.file("s.vst"), std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(run({"--headless", "--replay", "rec2.txt"}), 1);
  EXPECT_EQ(err, "vandrel: s.vst: is not the state the recording started from (its CRC-32 differs)\n");
  d.write("junk.txt", "hello\n");
  EXPECT_EQ(run({"--headless", "--replay", "junk.txt"}), 1);
  EXPECT_EQ(err, "vandrel: junk.txt: not a Vandrel recording\n");
}

std::string hex_of(const std::string &s) {
  std::string h;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

// A recording is a stranger's file too: one cut short replays to its last
// input and says so, one killed mid-run keeps what it logged, a disk line may
// name an image of the image directory only, and a replay over another
// cartridge image is refused with both sums unless --force.
TEST_F(DemoState, ARecordingFromElsewhereIsCheckedAndACutOneReplaysToItsEnd) {
  ASSERT_EQ(run({"--headless", "--host-clock", "--keys", " dir\r", "--steps", "6000000", "--record", "rec.txt"}), 0)
      << err;
  const std::string rec = d.read("rec.txt");
  ASSERT_TRUE(has(rec, "\ncartridge ")) << rec;
  // Without its end line: to the last input, with a line saying so.
  std::string cut = rec.substr(0, rec.rfind('\n', rec.size() - 2) + 1);
  const std::string last = cut.substr(cut.rfind('\n', cut.size() - 2) + 1);
  const std::string last_step = last.substr(0, last.find(' '));
  d.write("cut.txt", cut);
  ASSERT_EQ(run({"--headless", "--replay", "cut.txt"}), 0) << err;
  EXPECT_EQ(err, "vandrel: cut.txt: it has no end line (cut short): the replay stops at its last input, step " +
                     last_step + "\n");
  EXPECT_TRUE(has(out, "Stopped after " + last_step + " micro steps")) << out;
  // A disk line naming a file outside the image directory.
  d.write("disk.txt", cut + last_step + " disk 1 " + hex_of("../victim.img") + "\n");
  EXPECT_EQ(run({"--headless", "--replay", "disk.txt"}), 1);
  EXPECT_TRUE(has(err, "the disk's image name is not a file name of the image directory")) << err;
  // Another cartridge image than the recording's.
  const std::string image = d.read("img/dsk_1.img");
  std::string other = image;
  other[100] = static_cast<char>(other[100] ^ 0x55);
  d.write("img/dsk_1.img", other);
  EXPECT_EQ(run({"--headless", "--replay", "rec.txt"}), 1);
  EXPECT_TRUE(has(err, "vandrel: rec.txt: the cartridge image ")) << err;
  EXPECT_TRUE(has(err, "is not the recording's (sum ")) << err;
  EXPECT_TRUE(has(err, "; --force replays over it anyway")) << err;
  EXPECT_EQ(run({"--headless", "--replay", "rec.txt", "--force"}), 0) << err;
  EXPECT_TRUE(has(err, ": replayed over it (--force)")) << err;
  d.write("img/dsk_1.img", image);

  // Killed while it records: the file holds the run up to its last line.
  {
    Vandrel v(d.path(), {"--headless", "--host-clock", "--keys", " ", "--seconds", "100000", "--record", "k.txt"});
    bool logged = false;
    for (int i = 0; i < 400 && !logged; ++i) {
      logged = has(d.read("k.txt"), " timer\n");
      if (!logged) usleep(25000);
    }
    v.signal(SIGKILL);
    v.wait_exit();
    ASSERT_TRUE(logged) << d.read("k.txt");
  }
  EXPECT_EQ(d.read("k.txt").rfind("vandrel-recording 1\n", 0), 0u);
  ASSERT_EQ(run({"--headless", "--replay", "k.txt"}), 0) << err;
  EXPECT_TRUE(has(err, "it has no end line (cut short)")) << err;
  for (const auto &e : std::filesystem::directory_iterator(d.path()))
    EXPECT_NE(e.path().filename().string().rfind(".k.txt", 0), 0u) << "a temporary file was left: " << e.path();
}

class StateConsole : public ::testing::Test {
 protected:
  TempDir d;
  std::string out, err;
  void SetUp() override { write_run_dir(d.path(), tick_program()); }
  int session(const std::string &commands) {
    return run_vandrel(d.path(), {"--headless", "--console", "--deterministic"}, commands, &out, &err);
  }
};

TEST_F(StateConsole, ExAndDepByNameAndInfoState) {
  ASSERT_EQ(session("dep r5 1234\nex r5\ndep Pc_reg 100\nex Pc_reg\nregs\nex stack[2]\ndep stack[2] beef\n"
                    "ex stack[2]\nex MD120\ninfo state\ninfo state run\nex 0\nquit\n"),
            0)
      << err;
  EXPECT_TRUE(has(out, "r5 1234   Am2901 registers r0-r15 (bs_mem[5])\n")) << out; // its 16 bits
  EXPECT_TRUE(has(out, "Pc_reg                 00000100   Mcode program counter\n")) << out;
  EXPECT_TRUE(has(out, "r4  0000  r5  1234")) << out;
  EXPECT_TRUE(has(out, "pc  0100")) << out;
  EXPECT_TRUE(has(out, "stack[2] 00000000\n")) << out;
  EXPECT_TRUE(has(out, "stack[2] 0000BEEF\n")) << out;
  EXPECT_TRUE(has(out, "MD120.sector           0000   sector number\n")) << out;
  EXPECT_TRUE(has(out, "MD120.SimDskOn         1   the drive is on line\n")) << out;
  EXPECT_TRUE(has(out, "  cpu     26 rows")) << out;
  EXPECT_TRUE(has(out, "  floppy  25 rows")) << out;
  EXPECT_TRUE(has(out, "  steps_total          1 x 8 bytes  save show")) << out;
  EXPECT_TRUE(has(out, "00000: 0000\n")) << out; // ex of an address as before
  EXPECT_EQ(err, "");
}

// The register view lists the expression stack from its bottom up to and
// with its top entry.
TEST_F(StateConsole, RegsShowsTheExpressionStackUpToItsTop) {
  ASSERT_EQ(session("dep stack[1] 1111\ndep stack[2] 2222\ndep stack[3] 3333\ndep stack_ptr 2\nregs\nquit\n"), 0)
      << err;
  EXPECT_TRUE(has(out, "stack 2: 1111 2222\n")) << out;
  EXPECT_EQ(err, "");
}

// The registers by the short names a SIMH user types; a name of the state
// table wins over a hexadecimal address, which a leading 0 or "mem" keeps.
TEST_F(StateConsole, ShortRegisterNamesAndNamesBeforeAddresses) {
  ASSERT_EQ(session("dep pc 1a\nex pc\ndep sp 3\nex sp\ndep q 7\nex Q\ndep c 1\nex C\nex c\nex 0C\nex mem C\n"
                    "dep mem C 4321\nex 0c\ndep f 12\nex f\nex F_reg\ndep 0f 99\nex mem f\ndep r5 10000\n"
                    "ex C-D\nquit\n"),
            0)
      << err;
  EXPECT_TRUE(has(out, "pc 001A   Mcode program counter (Pc_reg)\n")) << out;
  EXPECT_TRUE(has(out, "stack_ptr              0003   expression stack pointer\n")) << out;
  EXPECT_TRUE(has(out, "Q 0007   Am2901 Q register (bs_q)\n")) << out;
  EXPECT_EQ(lines_ending(out, "   carry").size(), 2u) << out; // ex C and ex c: the carry, set
  EXPECT_TRUE(has(out, "C                      01   carry\n")) << out;
  EXPECT_TRUE(has(out, "0000C: 0000\n0000C: 0000\n0000C: 4321\n")) << out; // ex 0C, ex mem C, then dep mem C
  EXPECT_TRUE(has(out, "f 0012   code frame base (F_reg)\n")) << out;
  EXPECT_TRUE(has(out, "0000F: 0099\n")) << out;
  EXPECT_TRUE(has(out, "0000C: 4321 0000\n")) << out; // a range is always addresses
  EXPECT_EQ(err, "dep: '10000' is not a hexadecimal value 0-FFFF for r5\n");
}

TEST_F(StateConsole, WrongNamesAndValuesAreRefused) {
  // A name matches whole (in any case): "cpux" is no device, "cx" no row,
  // and r16 no register.
  ASSERT_EQ(session("ex nosuch\nex cpux\nex cx\nex r16\nex stack[18]\ndep stack 5\ndep r5 100000000\ndep Pc_reg xyz\n"
                    "dep SimDskRead 1\ndep key_first 40\ndep key_count 41\ndep run.det_countdown 0\nrestore\nrestore a b\n"
                    "save\nquit\n"),
            0);
  EXPECT_EQ(err, "ex: no state row 'nosuch' (info state lists them)\n"
                 "ex: no state row 'cpux' (info state lists them)\n"
                 "ex: no state row 'cx' (info state lists them)\n"
                 "ex: 'r16': bs_mem has 16 elements\n"
                 "ex: 'stack[18]': stack has 18 elements\n"
                 "dep: stack has 18 elements: dep stack[I] VALUE\n"
                 "dep: '100000000' is not a hexadecimal value 0-FFFF for r5\n"
                 "dep: 'xyz' is not a hexadecimal value 0-FFFFFFFF for Pc_reg\n"
                 "dep: SimDskRead follows the host's files: ex shows it, dep cannot change it\n"
                 "dep: key_first holds 0-63 only (decimal)\n"
                 "dep: key_count holds 0-64 only (decimal)\n"
                 "dep: det_countdown holds 1-133333 only (decimal)\n"
                 "usage: restore FILE [--force]   (--force: also over other PROMs or unsaved cartridge sectors)\n"
                 "usage: restore FILE [--force]   (--force: also over other PROMs or unsaved cartridge sectors)\n"
                 "usage: save FILE   (the machine's state, for restore or --restore)\n")
      << err;
}

TEST_F(StateConsole, ARefusedRestoreLeavesTheMachineAsItWas) {
  d.write("bad.vst", "not a state");
  ASSERT_EQ(session("step 5000\nsave a.vst\nregs\nrestore bad.vst\nregs\nquit\n"), 0);
  EXPECT_EQ(err, "restore: bad.vst: not a Vandrel state file; the machine is unchanged\n");
  const size_t first = out.find("micro address");
  const size_t second = out.find("micro address", first + 1);
  ASSERT_NE(second, std::string::npos) << out;
  const size_t len = out.find("int mask", first) - first;
  EXPECT_EQ(out.substr(second, len), out.substr(first, len));
}

// A restore in the middle of a recording would leave a recording that no
// replay can follow: it is refused, and the machine is as it was.
TEST_F(StateConsole, NoRestoreWhileARecordingRuns) {
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--console", "--deterministic", "--record", "rec.txt"},
                        "save a.vst\ndep r5 1234\nrestore a.vst\nex r5\nquit\n", &out, &err),
            0)
      << err;
  EXPECT_TRUE(has(err, "not while a recording or a replay runs")) << err;
  EXPECT_TRUE(has(out, "r5 1234   Am2901 registers r0-r15 (bs_mem[5])\n")) << out;
}

// The console's deposits are inputs too: a replay makes them at their steps.
TEST_F(StateConsole, DepositsAreRecordedAndReplayed) {
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--console", "--deterministic", "--record", "rec.txt"},
                        "step 100\ndep r5 5000\ndep 20 abcd\nstep 300000\nquit\n", &out, &err),
            0)
      << err;
  const std::vector<std::string> recorded = lines_ending(out, "-1-");
  ASSERT_EQ(recorded.size(), 2u) << out;
  EXPECT_NE(recorded[0], recorded[1]); // the first count started at 5000
  const std::string rec = d.read("rec.txt");
  EXPECT_NE(rec.find("\n100 dep cpu.bs_mem 5 20480\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("\n100 dep memory 32 43981\n"), std::string::npos) << rec;
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--replay", "rec.txt"}, "", &out, &err), 0) << err;
  EXPECT_EQ(lines_ending(out, "-1-"), recorded) << out;
}

TEST(StateOptions, RecordAndReplayTogetherIsAUsageError) {
  TempDir d;
  std::string out, err;
  EXPECT_EQ(run_vandrel(d.path(), {"--record", "a.rec", "--replay", "b.rec"}, "", &out, &err), 2);
  EXPECT_EQ(err, "vandrel: --record and --replay cannot be given together (vandrel --help lists the options)\n");
  EXPECT_EQ(run_vandrel(d.path(), {"--help"}, "", &out, &err), 0);
  for (const char *opt : {"--restore FILE", "--record FILE", "--replay FILE"}) EXPECT_TRUE(has(out, opt)) << opt;
}

} // namespace
