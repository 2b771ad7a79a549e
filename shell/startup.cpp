// startup.cpp: start-up order, window loop, emulation loop, shutdown and the
// 50 Hz clock thread of the emulator. The emulation never sleeps: the Lilith's
// time comes only from the timer request that the clock thread raises.
#include "shell/startup.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_proc.h"
#include "shell/host_ui.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/version.h"

static const char *const SETUP_FILE = "./vandrel.ini";

// Handle of the clock thread; kept, never used again.
std::thread::native_handle_type ck50_thread{};
static bool clock_started = false;

void host_sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool StartupCmdFile() {
  std::FILE *f = std::fopen("startup.cmd", "r");
  if (!f) return false;
  SimCmdf = f;
  return true;
}

void banner() {
  static const char *const rule = "------------------------------";
  TextBoxMsg(rule);
  std::snprintf(Msgbuf, sizeof Msgbuf, "------  Vandrel %s --------", VANDREL_VERSION);
  TextBoxMsg(Msgbuf);
  TextBoxMsg(rule);
  TextBoxMsg("----  a Lilith emulator  -----");
  TextBoxMsg(rule);
  TextBoxMsg("To boot a Lilith, press inside");
  TextBoxMsg("the window :");
  TextBoxMsg("  - spacebar (BOOT) or");
  TextBoxMsg("  - ctrl-A   (ALT-BOOT)");
  TextBoxMsg(" Press 'Enter' when asked for");
  TextBoxMsg("  date, user or password.");
  TextBoxMsg(rule);
}

void Clock50Hz(void *) {
  for (;;) {
    for (int tick = 1; tick <= 100; tick++) {
      host_sleep_ms(20);
      flag_set(Tmr_intr);
      if ((tick & 1) == 0) flag_set(fl_update_disp);
    }
    flag_set(fl_update_mips);
  }
}

void start_clock_thread() {
  if (clock_started) return;
  clock_started = true;
  std::thread t(Clock50Hz, nullptr);
  ck50_thread = t.native_handle();
  // The clock runs for the life of the process and is never joined.
  t.detach();
}

void start_up(void (*start_clock)()) {
  SimBigEndian = 0;
  set_defaults();
  read_setup_file(SETUP_FILE);
  read_mcode_proms();
  read_jump_table();
  SimRdCmdf = StartupCmdFile();
  start_clock();
  reset_cpu(true);
}

// One iteration per micro step: the step, uc_cnt + 1, a pending refresh request
// served, and at every multiple of 2048 steps (counted from the last speed
// update) the event check and, after a speed request, the speed shown with both
// counts halved. The steps run in blocks up to the next multiple of 2048, and
// within a block only the micro steps run: a refresh request raised meanwhile is
// served at the block's end, which paints at the same event check as serving it
// at once would (update_disp only marks the display damaged), and SimExit
// changes only inside check_event().
void emulation_loop(const WindowHooks &h) {
  while (!SimExit) {
    const uint32_t block = 0x800 - (uc_cnt & 0x7FF);
    micro_run(block);
    uc_cnt += block;
    if (flag_is_set(fl_update_disp)) {
      flag_clear(fl_update_disp);
      h.update_disp();
      if (SimMakeMovie) h.wr_bmp();
    }
    h.check_event();
    if (flag_is_set(fl_update_mips)) {
      h.show_speed(static_cast<int>(uc_cnt >> 1), static_cast<int>(mc_cnt >> 1));
      uc_cnt = 0;
      mc_cnt = 0;
      flag_clear(fl_update_mips);
    }
  }
}

int window_loop_and_shutdown(const WindowHooks &h) {
  while (SimDspModeSwitch) {
    SimDspModeSwitch = 0;
    SimExit = 0;
    h.setup_screen(SimDspLsc);
    banner();
    reset_cpu(false);
    emulation_loop(h);
    close_dsk_image();
    close_mfm_image();
    h.terminate_screen();
  }
  // The last chance for the disk's changes; a failure there makes the exit status 1.
  bool disk_kept = close_dsk_at_exit();
  if (!write_setup_file(SETUP_FILE))
    std::puts("-- Vandrel : Cannot write setup file --");
  std::puts("\n-- Vandrel : Normal exit --");
  std::fflush(stdout);
  return disk_kept ? 0 : 1;
}

int run_vandrel(const WindowHooks &h) {
  start_up();
  return window_loop_and_shutdown(h);
}
