// test_headless.cpp: vandrel without a window: the options, the summary line,
// keyboard input, the deterministic timer, the screenshot at the end, the
// signals that end a run normally, and the real speed measured.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "console_test.h"
#include "shell/version.h"
#include "gui/lilith_programs.h"
#include "io/io_MD120.h"
#include "support/png_read.h"
#include "support/scratch.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(Options, HelpAndVersionGoToStandardOutput) {
  for (const char *h : {"-h", "-V"}) {
    TempDir d;
    std::string out, err;
    EXPECT_EQ(run_vandrel(d.path(), {h}, "", &out, &err), 0) << h;
    EXPECT_EQ(out.rfind(h[1] == 'h' ? "Usage: vandrel [OPTION]...\n" : "vandrel (Vandrel) 1.30\n", 0), 0u) << out;
  }
  TempDir d;
  std::string out, err;
  EXPECT_EQ(run_vandrel(d.path(), {"--help"}, "", &out, &err), 0);
  EXPECT_EQ(out.rfind("Usage: vandrel [OPTION]...\n", 0), 0u) << out;
  for (const char *opt : {"-C DIR", "--do FILE", "--headless", "--steps N", "--seconds S", "--keys TEXT", "--cmd FILE",
                          "--screenshot FILE.png", "--deterministic", "--console", "--version",
                          "--host-clock", "--real-speed", "--set KEY=VALUE", "--no-settings", "--quiet",
                          "-V,", "Exit status: 0 normal exit (also at the end of --steps or --seconds)",
                          "message box's lines go\n                     to standard output"})
    EXPECT_TRUE(has(out, opt)) << opt;
  EXPECT_EQ(err, "");
  EXPECT_EQ(run_vandrel(d.path(), {"--version"}, "", &out, &err), 0);
  EXPECT_EQ(out, "vandrel (Vandrel) 1.30\n" VANDREL_VERSION_NOTICE);
  EXPECT_NE(out.find("License MIT"), std::string::npos) << "the licence in --version";
}

struct BadLine {
  std::vector<std::string> args;
  const char *message;
};

class BadOptions : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadOptions, OneLineOnStandardErrorAndStatusTwo) {
  TempDir d;
  std::string out, err;
  EXPECT_EQ(run_vandrel(d.path(), GetParam().args, "", &out, &err), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, std::string("vandrel: ") + GetParam().message + " (vandrel --help lists the options)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadOptions,
    ::testing::Values(BadLine{{"--bogus"}, "unknown option '--bogus'"},
                      BadLine{{"-x"}, "unknown option '-x'"},
                      BadLine{{"--steps"}, "option '--steps' needs an argument"},
                      BadLine{{"--steps", "12x"}, "--steps: '12x' is not a number of micro steps"},
                      BadLine{{"--steps", "-5"}, "--steps: '-5' is not a number of micro steps"},
                      BadLine{{"--steps", "+5"}, "--steps: '+5' is not a number of micro steps"},
                      BadLine{{"--seconds", "soon"}, "--seconds: 'soon' is not a number of seconds"},
                      BadLine{{"--headless=yes"}, "option '--headless=yes' takes no argument"},
                      BadLine{{"--keys", "a\\"}, "--keys: a backslash ends the text"},
                      BadLine{{"one", "two"}, "unexpected argument 'one'"},
                      BadLine{{"--set", "Landscape"}, "--set: 'Landscape' is not KEY=VALUE"},
                      BadLine{{"--set", "=Y"}, "--set: '=Y' is not KEY=VALUE"},
                      BadLine{{"--set", "Landscape=yes"}, "--set: Landscape takes Y or N, not 'yes'"},
                      BadLine{{"--set", "Scale=3"}, "--set: Scale takes 1 or 2, not '3'"},
                      BadLine{{"--set", "Image="},
                              "--set: Image takes a name of 1 to 511 characters, without line ends or blanks "
                              "at either end"},
                      BadLine{{"--set", "landscape=Y"},
                              "--set: no setting 'landscape' (the keys: Landscape, Border, RevVid, FullGui, "
                              "DskDsp, DskWrpt, DskWrtBk, FixLF, Image, Imagedir, Floppydir, Scale, RealSpeed, Idle)"},
                      BadLine{{"--deterministic", "--host-clock"},
                              "--deterministic and --host-clock exclude each other"}),
    [](const ::testing::TestParamInfo<BadLine> &i) { return "Line" + std::to_string(i.index); });

TEST(Options, FailuresOfTheProgramNameTheReason) {
  TempDir d;
  std::string out, err;
  EXPECT_EQ(run_vandrel(d.path(), {"-C", "nowhere", "--headless"}, "", &out, &err), 1);
  EXPECT_EQ(err, "vandrel: nowhere: No such file or directory\n");
  EXPECT_EQ(run_vandrel(d.path(), {"--headless", "--cmd", "missing.cmd"}, "", &out, &err), 1);
  EXPECT_EQ(err, "vandrel: missing.cmd: No such file or directory\n");
  // Without a display (the tests' programs run without DISPLAY) the window
  // cannot open: one line saying what to do instead.
  EXPECT_EQ(run_vandrel(d.path(), {}, "", &out, &err), 1);
  const std::string no_display =
      "vandrel: cannot open the X display (DISPLAY not set); use --headless to run without a window\n";
  // (after the build tree's hint of its demo, as this directory has no mcode/)
  ASSERT_GE(err.size(), no_display.size());
  EXPECT_EQ(err.substr(err.size() - no_display.size()), no_display) << err;
  EXPECT_EQ(out, "");
}

// -C: the run directory's PROM images, settings and the option's files.
TEST(Options, ChangeDirectoryStepsAndSummary) {
  TempDir d;
  write_run_dir(d.path() + "/run", tick_program());
  std::string out, err;
  ASSERT_EQ(run_vandrel(d.path(), {"-C", "run", "--headless", "--steps", "1000"}, "", &out, &err), 0) << err;
  EXPECT_TRUE(has(out, "------  Vandrel V1.30 --------\n")) << "the banner on standard output";
  // 21 steps to the first dispatch (step 22), then one every three steps: 327.
  EXPECT_TRUE(has(out, "-- Vandrel : Stopped after 1000 micro steps (0.000150 s of machine time), 327 Mcodes --\n"
                       "\n-- Vandrel : Normal exit --\n")) << out;
  EXPECT_FALSE(d.exists("run/vandrel.ini")) << "a headless run writes no settings";
  EXPECT_FALSE(d.exists("vandrel.ini"));
  // --seconds counts machine time: 0.0003 s are 2,000 steps of 150 ns; the smaller limit wins.
  ASSERT_EQ(run_vandrel(d.path(), {"-C", "run", "--headless", "--seconds", "0.0003", "--steps", "5000"}, "",
                        &out, &err), 0);
  EXPECT_TRUE(has(out, "Stopped after 2000 micro steps (0.000300 s")) << out;
}

TEST(Headless, DeterministicRunGivesTheSameOutputTwice) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  std::string out1, out2, err;
  const std::vector<std::string> args = {"--headless", "--deterministic", "--steps", "1000000"};
  ASSERT_EQ(run_vandrel(d.path(), args, "", &out1, &err), 0) << err;
  ASSERT_EQ(run_vandrel(d.path(), args, "", &out2, &err), 0) << err;
  EXPECT_EQ(out1, out2);
  // The timer came every 133,333 steps: seven ticks, each after some 44,400
  // Mcodes of three steps (the count printed in hex).
  std::vector<std::string> ticks = lines_ending(out1, " -1-");
  ASSERT_EQ(ticks.size(), 7u) << out1;
  for (const std::string &t : ticks) {
    unsigned long n = std::strtoul(t.c_str(), nullptr, 16);
    EXPECT_GT(n, 44300u) << t;
    EXPECT_LT(n, 44450u) << t;
  }
}

// Writes sector 1 of cylinder 0 through the MD120 (address, pointer reset,
// 128 words of 0xABCD, write), prints "-1-", then loops.
MicroProgram sector_write_program() {
  MicroProgram p;
  p.org(0);
  auto reg = [&](int r, unsigned value) {
    mp_set_reg(p, 7, value);
    mp_io_write(p, 0x08 | static_cast<unsigned>(r), 7);
  };
  reg(2, 0);
  reg(3, 0);
  reg(1, DSK_CMD_RESET_POINTERS);
  for (int i = 0; i < DSK_SECTOR_WORDS; ++i) reg(0, 0xABCD);
  reg(4, DSK_CMD_WRITE | 1);
  mp_io_write(p, 0x01, 7); // "-1-": the sector is written
  p.label("park");
  p.emit(jump(SEQ_JUMP, "park"));
  return p;
}

// A headless run's timer follows machine time: the same seven ticks in 1,000,000
// steps as --deterministic gives. --host-clock takes the host's 20 ms instead:
// a fast host runs three seconds of machine time in a fraction of a second and
// so sees far fewer ticks than the 150 of machine time.
TEST(Headless, TheTimerRunsOnMachineTimeUnlessHostClock) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  std::string plain, det, err;
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--steps", "1000000"}, "", &plain, &err), 0) << err;
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--deterministic", "--steps", "1000000"}, "", &det, &err), 0);
  EXPECT_EQ(lines_ending(plain, " -1-").size(), 7u) << plain;
  EXPECT_EQ(plain, det);

  std::string host;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--host-clock", "--steps", "20000000"}, "", &host, &err), 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (wall > 2.0) GTEST_SKIP() << "the host took " << wall << " s for 3 s of machine time";
  EXPECT_LT(lines_ending(host, " -1-").size(), 110u) << host;
}

// A headless run reads ./vandrel.ini (RevVid turns the screenshot white on
// black) but never writes it, and a RealSpeed = Y there does not slow it;
// --set overrides one setting without writing it; --no-settings starts from
// the defaults.
TEST(Headless, SettingsAreReadNeverWrittenAndOverridden) {
  TempDir d;
  write_run_dir(d.path(), window_test_program(false));
  const std::string ini = "RevVid = Y\nRealSpeed = Y\nLandscape = N\n";
  d.write("vandrel.ini", ini);
  auto ink_is_white = [&](const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"--headless", "--steps", "10000000", "--screenshot", "end.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out, err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_vandrel(d.path(), args, "", &out, &err), 0) << err;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(wall, 1.4) << "1.5 s of machine time held at real speed";
    EXPECT_EQ(d.read("vandrel.ini"), ini);
    GreyImage img = read_grey_png(d.file("end.png"));
    EXPECT_TRUE(img.ok());
    TestPattern pat{img.width, img.height};
    for (int x = 0; x < img.width; ++x)
      if (pat.lit(x, 0)) return img.at(x, 0) == 255;
    ADD_FAILURE() << "no ink in the first row";
    return false;
  };
  EXPECT_TRUE(ink_is_white({}));
  EXPECT_FALSE(ink_is_white({"--set", "RevVid=N"}));
  EXPECT_TRUE(ink_is_white({"--set", "RevVid=N", "--set", "RevVid=Y"})) << "the last one holds";
  EXPECT_FALSE(ink_is_white({"--no-settings"}));
  EXPECT_TRUE(ink_is_white({"--no-settings", "--set", "RevVid=Y"}));
  // The size tells the mode read from the file: portrait, or landscape by default.
  GreyImage img = read_grey_png(d.file("end.png"));
  EXPECT_EQ(img.width, 768) << "--no-settings: the default landscape";
  EXPECT_FALSE(d.exists("vandrel.ini.tmp"));
}

// --quiet: no banner and no message-box lines (here the disk's "Image : ..."
// and "Disk image opened."); the machine's own output, the summary and the
// exit line stay.
TEST(Headless, QuietLeavesOutTheBannerAndTheMessages) {
  TempDir d;
  write_run_dir(d.path(), sector_write_program());
  d.write("img/dsk_1.img", std::string(DSK_IMAGE_BYTES, '\0'));
  std::string quiet, loud, err;
  // Write-back on, so that the end of the run has nothing to warn about.
  const std::vector<std::string> args = {"--headless", "--set", "DskWrtBk=Y", "--steps", "100000"};
  std::vector<std::string> quiet_args = args;
  quiet_args.push_back("--quiet");
  ASSERT_EQ(run_vandrel(d.path(), quiet_args, "", &quiet, &err), 0) << err;
  EXPECT_EQ(err, "");
  ASSERT_EQ(run_vandrel(d.path(), args, "", &loud, &err), 0) << err;
  ASSERT_TRUE(has(loud, "To boot a Lilith, press inside\n" "the window :\n")) << loud;
  ASSERT_TRUE(has(loud, "Disk image opened.\n")) << loud;
  EXPECT_EQ(quiet, "41 -1-\n-- Vandrel : Stopped after 100000 micro steps (0.015000 s of machine time), 0 Mcodes --\n"
                   "\n-- Vandrel : Normal exit --\n");
}

// --keys and --cmd in their order take the place of startup.cmd.
TEST(Headless, KeysAndCommandFileReachTheKeyboard) {
  TempDir d;
  write_run_dir(d.path(), window_test_program(true));
  d.write("startup.cmd", "zz");
  d.write("in.cmd", "b\nc");
  std::string out, err;
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--keys", "a\\t", "--cmd", "in.cmd", "--keys", "\\x41",
                                   "--steps", "200000"},
                        "", &out, &err), 0) << err;
  std::vector<std::string> keys = lines_ending(out, " -1-");
  EXPECT_EQ(keys, (std::vector<std::string>{"61 -1-", " 9 -1-", "62 -1-", " d -1-", "63 -1-", "41 -1-",
                                            " 0 -1-"}))
      << out;
}

// --do FILE, or FILE alone: console commands before the first step, then the
// machine runs (the console takes standard input on with --console).
TEST(Headless, DoFileRunsConsoleCommandsAtTheStart) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  d.write("setup.do", "dep r5 1234\nex r5\n");
  d.write("quit.do", "ex r5\nquit\n");
  std::string out, err;
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--headless", "--do", "setup.do", "--steps", "1000"},
        std::vector<std::string>{"--headless", "--steps", "1000", "setup.do"}}) {
    ASSERT_EQ(run_vandrel(d.path(), args, "", &out, &err), 0) << err;
    EXPECT_TRUE(has(out, "r5 1234   Am2901 registers r0-r15 (bs_mem[5])\n")) << out;
    EXPECT_TRUE(has(out, "-- Vandrel : Stopped after 1000 micro steps")) << out << "the machine ran on";
  }
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--do", "quit.do"}, "", &out, &err), 0) << err;
  EXPECT_FALSE(has(out, "Stopped after")) << "quit in the file ends the run";
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--console", "--do", "setup.do"}, "ex r5\nquit\n", &out, &err), 0);
  EXPECT_EQ(lines_ending(out, "(bs_mem[5])").size(), 2u) << out << "then the console on standard input";
  EXPECT_EQ(run_vandrel(d.path(), {"--headless", "--do", "none.do"}, "", &out, &err), 1);
  EXPECT_EQ(err, "vandrel: none.do: No such file or directory\n");
}

TEST(Headless, ScreenshotAtTheEndOfTheRun) {
  TempDir d;
  write_run_dir(d.path(), window_test_program(false));
  d.write("vandrel.ini", "Landscape = N\nRevVid = Y\n");
  std::string out, err;
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--steps", "5000", "--screenshot", "end.png"}, "", &out, &err),
            0) << err;
  GreyImage img = read_grey_png(d.file("end.png"));
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img.bit_depth, 1);
  ASSERT_EQ(img.width, 704);
  ASSERT_EQ(img.height, 928);
  TestPattern pat{704, 928};
  for (int y = 0; y < 928; ++y)
    for (int x = 0; x < 704; ++x) // white on black: ink is white
      ASSERT_EQ(img.at(x, y), pat.lit(x, y) ? 255 : 0) << x << "," << y;
  EXPECT_EQ(run_vandrel(d.path(), {"--headless", "--steps", "10", "--screenshot", "no/such/dir.png"}, "", &out,
                        &err), 1);
  EXPECT_EQ(err, "vandrel: no/such/dir.png: No such file or directory\n");
}

// A run directory with write-back on and a zeroed image; the test program
// writes a sector through the MD120 and then loops.
void write_disk_dir(TempDir &d) {
  write_run_dir(d.path(), tick_program());
  d.write("vandrel.ini", "DskWrtBk = Y\n");
  d.write("img/dsk_1.img", std::string(DSK_IMAGE_BYTES, '\0'));
}

// SIGTERM, SIGHUP and (without a console) SIGINT end the run normally: the
// settings are written and the normal-exit line printed.
class ExitSignal : public ::testing::TestWithParam<int> {};

TEST_P(ExitSignal, IsANormalExit) {
  TempDir d;
  write_disk_dir(d);
  Vandrel v(d.path(), {"--headless"});
  ASSERT_TRUE(v.wait_out("------------------------------\n"));
  usleep(100000);
  v.signal(GetParam());
  EXPECT_EQ(v.wait_exit(), 0) << v.err();
  EXPECT_TRUE(has(v.out(), "\n-- Vandrel : Normal exit --\n")) << v.out();
  EXPECT_TRUE(has(d.read("vandrel.ini"), "DskWrtBk = Y\n"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(i.param == SIGTERM ? "Term" : i.param == SIGHUP ? "Hup" : "Int");
                         });

// A second signal while the first still waits ends the process at once: the
// console holds the emulation loop, so the first is never served.
// True once the process is stopped (state T in /proc/PID/stat), within 10 s.
bool wait_stopped(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ExitSignals, ASecondSignalEndsTheProcessAtOnce) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  Vandrel v(d.path(), {"--headless", "--console"});
  ASSERT_TRUE(v.wait_out("Stopped at the start"));
  v.send("step 1\n");
  ASSERT_TRUE(v.wait_out("=> 010"));
  // The console's own wait ends at the first: a normal exit.
  v.signal(SIGTERM);
  EXPECT_EQ(v.wait_exit(), 0);
  EXPECT_TRUE(has(v.out(), "-- Vandrel : Normal exit --"));

  // Held still, so the first signal cannot be served before the second comes;
  // two of a kind would merge while pending, so the second is another one.
  // The host may still let the first one in before the stop takes hold, and
  // the run then ends normally before the second arrives: that attempt proves
  // nothing and is made again. Each one must end by a signal.
  bool at_once = false;
  for (int attempt = 0; attempt < 5 && !at_once; ++attempt) {
    TempDir d2;
    write_run_dir(d2.path(), tick_program());
    Vandrel w(d2.path(), {"--headless"});
    ASSERT_TRUE(w.wait_out("------------------------------\n"));
    w.signal(SIGSTOP);
    ASSERT_TRUE(wait_stopped(w.pid()));
    w.signal(SIGTERM);
    w.signal(SIGHUP);
    w.signal(SIGCONT);
    const int rc = w.wait_exit();
    EXPECT_TRUE(rc == 128 + SIGTERM || rc == 128 + SIGHUP) << rc;
    at_once = !has(w.out(), "Normal exit");
  }
  EXPECT_TRUE(at_once) << "every attempt ran to a normal exit first";
}

// With write-back on, a sector written since loading reaches the image file
// when a signal ends the run (the run's shutdown list closes the disk).
TEST(ExitSignals, TheDiskIsWrittenBack) {
  TempDir d;
  write_run_dir(d.path(), sector_write_program());
  d.write("vandrel.ini", "DskWrtBk = Y\n");
  d.write("img/dsk_1.img", std::string(DSK_IMAGE_BYTES, '\0'));
  Vandrel v(d.path(), {"--headless"});
  ASSERT_TRUE(v.wait_out(" -1-\n")) << v.out() << v.err();
  v.signal(SIGTERM);
  EXPECT_EQ(v.wait_exit(), 0);
  const std::string image = d.read("img/dsk_1.img");
  ASSERT_EQ(image.size(), DSK_IMAGE_BYTES);
  EXPECT_EQ(image.substr(256, 4), "\xAB\xCD\xAB\xCD");
}

// The real speed, measured: an idling microprogram for three seconds of
// machine time with --real-speed. The goals are a rate within 5% of 6.7
// million steps a second and under 10% of a core; the test allows a slow,
// loaded host 15% on the rate and a quarter of a core.
TEST(RealSpeed, HoldsTheMachineAtItsOwnSpeed) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  const uint64_t steps = 20000000; // 3 s at 150 ns
  auto start = std::chrono::steady_clock::now();
  Vandrel v(d.path(), {"--headless", "--real-speed", "--steps", std::to_string(steps)});
  int st = 0;
  struct rusage ru {};
  ASSERT_EQ(wait4(v.pid(), &st, 0, &ru), v.pid());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  const double rate = static_cast<double>(steps) / wall;
  std::printf("real speed: %.3f million steps/s, %.1f%% of a core (%.2f s wall, %.3f s cpu)\n", rate / 1e6,
              100 * cpu / wall, wall, cpu);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_NEAR(rate, 6.667e6, 0.15 * 6.667e6);
  EXPECT_LT(cpu / wall, 0.25);
}

} // namespace
