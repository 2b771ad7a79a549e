// loops.cpp: the window loop, which builds a window for each pass and closes
// the disk images after it, the emulation loop inside it, and the shutdown at
// the end. The emulation never sleeps: the Lilith's time comes only from the
// timer request that the clock thread raises.
#include "shell/loops.h"

#include <cstdint>
#include <cstdio>

#include "engine/cpu.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "shell/host_ui.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/shutdown.h"
#include "shell/startup.h"

// One iteration per micro step: the step, uc_cnt + 1, a pending refresh request
// served, and at every multiple of 2048 steps (counted from the last speed
// update) the event check and, after a speed request, the speed shown with both
// counts halved. The steps run in blocks up to the next multiple of 2048, and
// within a block only the micro steps run: a refresh request raised meanwhile is
// served at the block's end, which paints at the same event check as serving it
// at once would (update_disp only marks the display damaged), and SimExit
// changes only inside check_event().
void emulation_loop() {
  while (!SimExit) {
    const uint32_t block = 0x800 - (uc_cnt & 0x7FF);
    micro_run(block);
    uc_cnt += block;
    if (flag_is_set(fl_update_disp)) {
      flag_clear(fl_update_disp);
      host_ui.update_disp();
      if (SimMakeMovie) host_ui.wr_bmp();
    }
    host_ui.check_event();
    if (flag_is_set(fl_update_mips)) {
      host_ui.show_speed(static_cast<int>(uc_cnt >> 1), static_cast<int>(mc_cnt >> 1));
      uc_cnt = 0;
      mc_cnt = 0;
      flag_clear(fl_update_mips);
    }
  }
}

int window_loop_and_shutdown() {
  while (SimDspModeSwitch) {
    SimDspModeSwitch = 0;
    SimExit = 0;
    host_ui.setup_screen(SimDspLsc);
    banner();
    reset_cpu(false);
    emulation_loop();
    close_dsk_image();
    close_mfm_image();
    host_ui.terminate_screen();
  }
  // The disks were closed with the last window; the list also ends a floppy
  // transfer and tries again a write-back that failed.
  bool kept = run_shutdown();
  if (!write_setup_file(SETUP_FILE))
    std::puts("-- Vandrel : Cannot write setup file --");
  std::puts("\n-- Vandrel : Normal exit --");
  std::fflush(stdout);
  return kept ? 0 : 1;
}
