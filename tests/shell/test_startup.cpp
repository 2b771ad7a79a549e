// test_startup.cpp: the program's start-up order, the banner, "startup.cmd",
// the emulation loop's rhythm of refreshes, event checks and speed updates, the
// window loop across a display-mode change, the shutdown, and the clock thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/cpu.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "shell/clock.h"
#include "shell/host_ui.h"
#include "shell/idle.h"
#include "shell/loops.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/shutdown.h"
#include "shell/sim_error.h"
#include "shell/startup.h"
#include "support/host_ui_double.h"
#include "support/micro_asm.h"
#include "support/scratch.h"

namespace {

// What the loops did with the window, in order.
std::vector<std::string> calls;
int checks_until_exit = 0;       // SimExit after this many event checks (0: never)
void (*on_check)(int n) = nullptr; // extra action at each check, numbered from 1
int check_count = 0;

void h_setup(bool landscape) { calls.push_back(landscape ? "setup:L" : "setup:P"); }
void h_terminate() { calls.push_back("terminate"); }
void h_update() { calls.push_back("update_disp"); }
void h_wrbmp() { calls.push_back("WrBmp"); }
int h_check() {
  check_count++;
  calls.push_back("check:" + std::to_string(uc_cnt));
  if (on_check) on_check(check_count);
  if (checks_until_exit && check_count >= checks_until_exit) SimExit = 1;
  return 1;
}
void h_speed(int uc, int mc) {
  calls.push_back("speed:" + std::to_string(uc) + "," + std::to_string(mc));
}
// The recording window functions with the loop's calls recorded here.
HostUi loop_ui() {
  HostUi ui = recording_host_ui();
  ui.setup_screen = h_setup;
  ui.terminate_screen = h_terminate;
  ui.update_disp = h_update;
  ui.wr_bmp = h_wrbmp;
  ui.check_event = h_check;
  ui.show_speed = h_speed;
  return ui;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    rec_clear();
    checks_until_exit = 0;
    on_check = nullptr;
    check_count = 0;
    uc_cnt = mc_cnt = 0;
    flag_clear(fl_update_disp);
    flag_clear(fl_update_mips);
    SimExit = 0;
    SimMakeMovie = 0;
    set_defaults();
    install_host_ui(loop_ui());
  }
  void TearDown() override { install_recording_ui(); }

 public:
  // r1 counts the passes of a two-step loop.
  static MicroProgram counting_loop() {
    MicroProgram p;
    p.label("loop");
    p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));
    p.emit(jump(SEQ_JUMP, "loop"));
    return p;
  }
};

TEST_F(Startup, BannerWritesTwelveFramedLines) {
  banner();
  const std::vector<std::string> expected = {
      "------------------------------", "------  Vandrel V1.30 --------",
      "------------------------------", "----  a Lilith emulator  -----",
      "------------------------------", "To boot a Lilith, press inside",
      "the window :",                   "  - spacebar (BOOT) or",
      "  - ctrl-A   (ALT-BOOT)",        " Press 'Enter' when asked for",
      "  date, user or password.",      "------------------------------"};
  EXPECT_EQ(rec_textbox, expected);
  EXPECT_EQ(rec_textbox[3].size(), 30u);
}

TEST_F(Startup, StartupCmdFileOpensOnlyAnExistingFile) {
  TempDir d;
  ScopedChdir cd(d.path());
  std::FILE *before = SimCmdf;
  EXPECT_FALSE(StartupCmdFile());
  EXPECT_EQ(SimCmdf, before);
  d.write("startup.cmd", "dir\n");
  ASSERT_TRUE(StartupCmdFile());
  ASSERT_NE(SimCmdf, nullptr);
  char buf[8] = {0};
  EXPECT_NE(std::fgets(buf, sizeof buf, SimCmdf), nullptr);
  EXPECT_STREQ(buf, "dir\n");
  std::fclose(SimCmdf);
  SimCmdf = nullptr;
}

TEST_F(Startup, MissingPromImagesEndTheProcessWithError1) {
  TempDir d;
  ScopedChdir cd(d.path());
  const std::string out = d.file("out.txt");
  EXPECT_EXIT(
      {
        if (!std::freopen(out.c_str(), "wb", stdout)) std::exit(3);
        start_up();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  std::string text = d.read("out.txt");
  // The fatal line is written with a line-writing call: one more line end.
  EXPECT_EQ(text,
            "\nError code 1 : Cannot open microcode PROM images\n-- Vandrel : Fatal error --\n\n");
}

TEST_F(Startup, StartUpReadsSettingsLoadsPromsStreamsAndColdResets) {
  TempDir d;
  ASSERT_TRUE(counting_loop().write_images(d.path()));
  d.write("vandrel.ini", "RevVid = Y\n");
  d.write("startup.cmd", "x");
  ScopedChdir cd(d.path());
  write_mem(0x100, 0x1234);
  SimDspWob = false;
  bs_mcadr = 7;
  static bool clock_started;
  clock_started = false;
  start_up([] { clock_started = true; }); // the real clock would disturb later tests
  EXPECT_TRUE(clock_started);
  EXPECT_TRUE(SimDspWob) << "settings read";
  EXPECT_TRUE(SimDspLsc) << "defaults kept for the rest";
  EXPECT_TRUE(SimRdCmdf);
  EXPECT_EQ(read_mem(0x100), 0u) << "cold reset";
  EXPECT_EQ(bs_mcadr, 0);
  EXPECT_EQ(micro_code[1].seq_op, SEQ_JUMP) << "microcode loaded";
  SimRdCmdf = false;
  std::fclose(SimCmdf);
  SimCmdf = nullptr;
}

// The count starts afresh (as after going back in time) with idle passes
// skipped before: the update leaves none of them out of the new count.
TEST_F(Startup, SpeedUpdateHalvesTheCountsAndRestartsThem) {
  {
    MicroProgram park;
    park.label("park");
    park.emit(jump(SEQ_JUMP, "park"));
    ASSERT_TRUE(park.load());
    reset_cpu(true);
    const RunOptions saved = run_options;
    run_options.deterministic = true; // skipped on machine time, not waited out
    SimIdle = true;
    const uint64_t before = idle_stats.steps_skipped;
    run_machine(700001);
    run_options = saved;
    idle_wake();
    ASSERT_GT(idle_stats.steps_skipped, before) << "idle passes skipped";
    restart_speed_count();
  }
  ASSERT_TRUE(counting_loop().load());
  reset_cpu(true);
  uc_cnt = 4096000 - 2048;
  mc_cnt = 1000000;
  flag_set(fl_update_mips);
  checks_until_exit = 1;
  emulation_loop();
  // 4,096,000 steps and 1,000,000 Mcodes: 2.048 and 0.500 million per second.
  EXPECT_EQ(calls, (std::vector<std::string>{"check:4096000", "speed:2048000,500000"}));
  EXPECT_EQ(uc_cnt, 0u);
  EXPECT_EQ(mc_cnt, 0u);
  EXPECT_FALSE(flag_is_set(fl_update_mips));
}

TEST_F(Startup, RefreshRequestUpdatesTheDisplayAndTakesAFrameOnlyWhileCapturing) {
  ASSERT_TRUE(counting_loop().load());
  reset_cpu(true);
  checks_until_exit = 3;
  flag_set(fl_update_disp);
  on_check = [](int n) {
    if (n == 1) {
      SimMakeMovie = 1;
      flag_set(fl_update_disp);
    }
  };
  emulation_loop();
  EXPECT_FALSE(flag_is_set(fl_update_disp));
  EXPECT_EQ(calls, (std::vector<std::string>{"update_disp", "check:2048", "update_disp", "WrBmp",
                                             "check:4096", "check:6144"}));
}

TEST_F(Startup, EmulationLoopChecksEvery2048StepsUntilSimExit) {
  ASSERT_TRUE(counting_loop().load());
  reset_cpu(true);
  bs_mem[1] = 0;
  checks_until_exit = 4;
  uc_cnt = 1000; // the rhythm counts from the last speed update
  // A speed request waits for the next multiple of 2048.
  flag_set(fl_update_mips);
  on_check = [](int n) {
    if (n == 2) flag_set(fl_update_disp);
  };
  emulation_loop();
  EXPECT_EQ(calls, (std::vector<std::string>{"check:2048", "speed:1024,0", "check:2048",
                                             "update_disp", "check:4096", "check:6144"}));
  // 1048 + 3 x 2048 steps of a two-step loop.
  EXPECT_EQ(bs_mem[1], (1048 + 3 * 2048) / 2);
  EXPECT_EQ(uc_cnt, 6144u);
}

TEST_F(Startup, ModeChangeRebuildsTheWindowKeepsMemoryAndShutdownSavesSettings) {
  TempDir d;
  ASSERT_TRUE(counting_loop().load());
  reset_cpu(true);
  ScopedChdir cd(d.path());
  SimDspLsc = false;
  SimDspModeSwitch = 1;
  on_check = [](int n) {
    if (n == 1) { // as the menu's "Landscape" does
      write_mem(0x200, 0xBEEF);
      SimDspLsc = true;
      SimDspModeSwitch = 1;
      SimExit = 1;
    }
    if (n == 2) {
      EXPECT_LE(bs_mcadr, 1) << "the Lilith runs again from a warm reset";
      SimExit = 1;
    }
  };
  testing::internal::CaptureStdout();
  int rc = window_loop_and_shutdown();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  // uc_cnt runs on across the rebuild: it restarts only at a speed update.
  EXPECT_EQ(calls, (std::vector<std::string>{"setup:P", "check:2048", "terminate", "setup:L",
                                             "check:4096", "terminate"}));
  EXPECT_EQ(rec_textbox.size(), 24u) << "the banner in each window";
  EXPECT_EQ(rec_textbox[13], "------  Vandrel V1.30 --------");
  EXPECT_EQ(read_mem(0x200), 0xBEEFu) << "memory kept";
  EXPECT_EQ(out, "\n-- Vandrel : Normal exit --\n");
  EXPECT_EQ(d.read("vandrel.ini"),
            "Landscape = Y\nBorder = Y\nRevVid = N\nFullGui = Y\nDskDsp = Y\nDskWrpt = N\n"
            "DskWrtBk = N\nFixLF = Y\nImage = dsk_1.img\nImagedir = img\nFloppydir = floppy\n"
            "Scale = 1\nRealSpeed = N\nIdle = Y\n");
  EXPECT_EQ(SimDspModeSwitch, 0);
}

// Writes word w into every word of cartridge sector s of cylinder 0, head 0,
// through the I/O bus as the firmware does: address, dummy write, device write.
void bus_write_sector(int s, int w) {
  auto reg = [](int r, int v) {
    int a = (1 << 3) | r, dummy = 0;
    io_opr('a', &a);
    io_opr('w', &dummy);
    io_opr('w', &v);
  };
  reg(2, 0);
  reg(3, 0);
  reg(1, DSK_CMD_RESET_POINTERS);
  for (int i = 0; i < DSK_SECTOR_WORDS; ++i) reg(0, w);
  reg(4, DSK_CMD_WRITE | s);
}

// A run directory: the counting loop's PROM images, write-back on, a zeroed image.
void make_run_dir(const TempDir &d) {
  ASSERT_TRUE(Startup::counting_loop().write_images(d.path()));
  d.write("vandrel.ini", "DskWrtBk = Y\n");
  d.write("img/dsk_1.img", std::string(DSK_IMAGE_BYTES, '\0'));
}

void no_clock() {}

// A fatal error while a written sector waits in memory: the shutdown list that
// start-up filled writes the image back before the process ends.
TEST_F(Startup, FatalErrorWritesTheWrittenImageBack) {
  TempDir d;
  make_run_dir(d);
  ScopedChdir cd(d.path());
  const std::string out = d.file("out.txt");
  EXPECT_EXIT(
      {
        if (!std::freopen(out.c_str(), "wb", stdout)) std::exit(3);
        start_up(no_clock);
        bus_write_sector(1, 0xABCD);
        if (!SimDskRead) std::exit(4);
        sim_error(ERR_CPU_STACK, "CPU stack overflow", 0, true);
      },
      ::testing::ExitedWithCode(1), "");
  const std::string image = d.read("img/dsk_1.img");
  ASSERT_EQ(image.size(), DSK_IMAGE_BYTES);
  EXPECT_EQ(image.substr(256, 4), "\xAB\xCD\xAB\xCD");
  EXPECT_EQ(image.substr(512, 4), std::string(4, '\0'));
  EXPECT_EQ(d.read("out.txt"), "\nError code 18 : CPU stack overflow\n-- Vandrel : Fatal error --\n\n");
}

// A write-back that fails at the end (the image directory has gone): the normal
// exit still saves the settings and says goodbye, but ends with status 1.
TEST_F(Startup, FailedWriteBackMakesTheExitStatusOne) {
  TempDir d;
  make_run_dir(d);
  ScopedChdir cd(d.path());
  start_up(no_clock);
  bus_write_sector(2, 0x1234);
  ASSERT_EQ(std::rename("img", "moved"), 0);
  d.write("img", "a file now");
  SimDspModeSwitch = 1;
  checks_until_exit = 1;
  testing::internal::CaptureStdout();
  int rc = window_loop_and_shutdown();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "\n-- Vandrel : Normal exit --\n");
  EXPECT_TRUE(SimDskRead) << "the image stays in memory";
  EXPECT_EQ(d.read("moved/dsk_1.img"), std::string(DSK_IMAGE_BYTES, '\0'));
  EXPECT_NE(d.read("vandrel.ini").find("DskWrtBk = Y\n"), std::string::npos);
  // With the directory back the next attempt keeps the data: status 0.
  ASSERT_EQ(std::remove("img"), 0);
  ASSERT_EQ(std::rename("moved", "img"), 0);
  EXPECT_TRUE(run_shutdown());
  EXPECT_EQ(d.read("img/dsk_1.img").substr(512, 2), "\x12\x34");
  io_power_on();
}

// Settings that cannot be written at the end are lost choices: the usual
// line, the normal exit, and status 1 as for a failed write-back.
TEST_F(Startup, FailedSettingsWriteMakesTheExitStatusOne) {
  TempDir d;
  make_run_dir(d);
  ScopedChdir cd(d.path());
  start_up(no_clock);
  ASSERT_EQ(std::remove("vandrel.ini"), 0);
  d.mkdir("vandrel.ini"); // nothing can replace a directory
  SimDspModeSwitch = 1;
  checks_until_exit = 1;
  testing::internal::CaptureStdout();
  int rc = window_loop_and_shutdown();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "-- Vandrel : Cannot write setup file --\n\n-- Vandrel : Normal exit --\n");
  io_power_on();
}

// The same at the end, with the console's lines: the cartridge's last close
// (the shutdown list's entry) says why the image could not be written and
// saves it, here in the current directory, since its own directory has gone.
TEST_F(Startup, FailedWriteBackAtTheEndIsSaidAndTheImageSaved) {
  TempDir d;
  make_run_dir(d);
  ScopedChdir cd(d.path());
  start_up(no_clock);
  bus_write_sector(3, 0x4242);
  ASSERT_EQ(std::rename("img", "moved"), 0);
  SimDspModeSwitch = 1;
  checks_until_exit = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int rc = window_loop_and_shutdown();
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  const std::string reason = std::strerror(ENOENT);
  EXPECT_EQ(err, "-- Vandrel : Cannot write disk image img/dsk_1.img: " + reason + " --\n" +
                     "-- Vandrel : Cannot save disk image beside it: " + reason + " --\n" +
                     "-- Vandrel : Disk image saved as ./dsk_1.rescued.img --\n");
  EXPECT_EQ(d.read("dsk_1.rescued.img").substr(768, 2), "\x42\x42");
  EXPECT_EQ(out, "\n-- Vandrel : Normal exit --\n");
  io_power_on();
}

// A fatal error whose write-back fails: the cartridge's last close says why
// and saves the image, between the error line and the fatal-error line.
TEST_F(Startup, FatalErrorSavesAnImageThatCannotBeWrittenBack) {
  TempDir d;
  make_run_dir(d);
  ScopedChdir cd(d.path());
  const std::string out = d.file("out.txt");
  EXPECT_EXIT(
      {
        if (!std::freopen(out.c_str(), "wb", stdout) || dup2(fileno(stdout), 2) < 0) std::exit(3);
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); // as the program's console
        start_up(no_clock);
        bus_write_sector(1, 0xABCD);
        if (std::rename("img", "moved") != 0) std::exit(4);
        sim_error(ERR_CPU_STACK, "CPU stack overflow", 0, true);
      },
      ::testing::ExitedWithCode(1), "");
  const std::string reason = std::strerror(ENOENT);
  EXPECT_EQ(d.read("out.txt"), "\nError code 18 : CPU stack overflow\n"
                               "-- Vandrel : Cannot write disk image img/dsk_1.img: " + reason + " --\n" +
                               "-- Vandrel : Cannot save disk image beside it: " + reason + " --\n" +
                               "-- Vandrel : Disk image saved as ./dsk_1.rescued.img --\n" +
                               "-- Vandrel : Fatal error --\n\n");
  EXPECT_EQ(d.read("dsk_1.rescued.img").substr(256, 4), "\xAB\xCD\xAB\xCD");
  EXPECT_EQ(d.read("moved/dsk_1.img"), std::string(DSK_IMAGE_BYTES, '\0'));
}

// The clock runs in a child process, so that no other test sees its flags.
TEST_F(Startup, ClockThreadRaisesTimerRefreshAndSpeedRequests) {
  EXPECT_EXIT(
      {
        auto wait_set = [](clock_flag &f, int ms) {
          flag_clear(f);
          auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
          while (!flag_is_set(f) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return flag_is_set(f);
        };
        flag_clear(Tmr_intr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (flag_is_set(Tmr_intr)) std::exit(2); // nothing raises it before the clock runs
        start_clock_thread();
        start_clock_thread(); // a second call starts no second clock
        bool ok = wait_set(Tmr_intr, 2000) && wait_set(fl_update_disp, 2000) &&
                  wait_set(fl_update_mips, 5000);
        std::exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
