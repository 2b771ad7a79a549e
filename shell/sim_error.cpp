// sim_error.cpp: error reporting. A fatal error ends the process after running
// the shutdown list (both disk images closed and written back as the settings
// ask, a floppy file being received kept), so nothing written to them is lost;
// any other error becomes a block of lines in the message box.
#include "shell/sim_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/host_ui.h"
#include "shell/shell_state.h"
#include "shell/shutdown.h"

SimFatalHooks sim_fatal_hooks = {nullptr, nullptr};
void (*sim_end_dialog)(const char *text) = nullptr;

namespace {
// The lines noted for the dialog; a set of eight PROMs says at most eight.
constexpr int END_LINES = 12;
std::string end_lines[END_LINES];
int end_count = 0;
} // namespace

void note_end_line(const char *line) {
  if (!line) return;
  if (end_count == END_LINES) {
    for (int i = 1; i < END_LINES; ++i) end_lines[i - 1] = end_lines[i];
    --end_count;
  }
  end_lines[end_count++] = line;
}

void clear_end_lines() { end_count = 0; }

void show_end_lines(const char *text) {
  if (!sim_end_dialog) return;
  std::string all;
  for (int i = 0; i < end_count; ++i) all += end_lines[i] + "\n";
  if (text) all += text;
  end_count = 0;
  sim_end_dialog(all.c_str());
}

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
    show_end_lines(("Error code " + std::to_string(code) + " : " + text).c_str());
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
