// sim_error.cpp: error reporting. A fatal error ends the process after running
// the shutdown list (both disk images closed and written back as the settings
// ask, a floppy file being received kept), so nothing written to them is lost;
// any other error becomes a block of lines in the message box.
#include "shell/sim_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/host_ui.h"
#include "shell/shell_state.h"
#include "shell/shutdown.h"

SimFatalHooks sim_fatal_hooks = {nullptr, nullptr};

void sim_error(int code, const char *msg, int data, bool fatal) {
  char text[sizeof Msgbuf];
  // The message may itself live in Msgbuf; keep a copy before composing lines.
  std::snprintf(text, sizeof text, "%s", msg ? msg : "");

  if (fatal) {
    // A fatal error inside a hook (the console stepping) ends the process at once.
    static bool in_fatal = false;
    SimFatalHooks hooks = in_fatal ? SimFatalHooks{nullptr, nullptr} : sim_fatal_hooks;
    in_fatal = true;
    if (hooks.before) hooks.before(code);
    std::printf("\nError code %d : %s\n", code, text);
    std::fflush(stdout);
    if (hooks.stopped) hooks.stopped(code, text);
    run_shutdown();
    std::puts("-- Vandrel : Fatal error --\n");
    std::fflush(stdout);
    std::exit(1);
  }

  TextBoxMsg("");
  TextBoxMsg("=== Simulation error === ");
  std::snprintf(Msgbuf, sizeof Msgbuf, "%s %d", "Err Code = ", code);
  TextBoxMsg(Msgbuf);
  TextBoxMsg("Err Msg  : ");
  std::snprintf(Msgbuf, sizeof Msgbuf, "%s", text);
  TextBoxMsg(Msgbuf);
  if (data != 0) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "Err data  = 0x%x", static_cast<unsigned>(data));
    TextBoxMsg(Msgbuf);
  }
}
