// startup.cpp: the start-up order of the emulator and the registration of
// every device's close in the shutdown list.
#include "shell/startup.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_floppy.h"
#include "io/io_proc.h"
#include "shell/clock.h"
#include "host/open.h"
#include "shell/host_ui.h"
#include "shell/loops.h"
#include "shell/run_settings.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/shutdown.h"
#include "shell/version.h"

const char *const SETUP_FILE = "./vandrel.ini";

bool StartupCmdFile() {
  std::string why;
  std::FILE *f = open_regular_file("startup.cmd", why, COMMAND_FILE_LIMIT);
  if (!f) {
    if (errno != ENOENT) std::fprintf(stderr, "-- Vandrel : startup.cmd cannot be read (%s) --\n", why.c_str());
    return false;
  }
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

void register_device_closes() {
  // In this order: the cartridge first, as the fatal path always closed it.
  // The cartridge's last close: it tries a failed write-back once more and
  // saves the image under a new name when that fails too.
  at_shutdown("MD120 cartridge image", close_dsk_at_exit);
  at_shutdown("ST419 disk image", close_mfm_image);
  at_shutdown("virtual floppy file", floppy::close_at_exit);
}

void start_up(void (*start_clock)()) {
  SimBigEndian = 0;
  register_device_closes();
  io_power_on();
  load_settings(SETUP_FILE); // the defaults, the file, the command line's --set
  read_all_proms();
  SimRdCmdf = StartupCmdFile();
  (start_clock ? start_clock : start_clock_thread)();
  reset_cpu(true);
}

int run_vandrel() {
  start_up();
  return window_loop_and_shutdown();
}
