// host_ui.cpp: the installed window functions and their console versions.
#include "shell/host_ui.h"

#include <cstdio>
#include <cstring>

#include "host/clock.h"
#include "shell/shell_state.h"

namespace {

// Routes the program's window calls through host_ui, a table of function pointers that starts out
// with the console versions. install_host_ui swaps in another table and fills its null entries
// from console_ui, so the wrappers at the end can call through it without testing for null.
void console_text_box_msg(const char *msg) {
  std::fflush(stdout); // keeps the two streams in order on one terminal
  std::fprintf(stderr, "%s\n", msg ? msg : "");
}

void console_logger(const char *msg) { std::printf("%s\n", strip_format_codes(msg ? msg : "")); }

void console_nothing() {}
void console_show_disk(int, int, int) {}
void console_show_disk_online(bool) {}
void console_setup_screen(bool) {}
int console_check_event() { return 1; }
void console_show_speed(int, int) {}
char *console_dir_chooser(const char *, const char *, int) { return nullptr; }
char *console_file_chooser(const char *, const char *, const char *, int) { return nullptr; }
void console_show_stopped(const char *) {}
int console_wait_event(double seconds) {
  // Adding 0.5 rounds to the nearest millisecond: 0.0126 s becomes 13.1 and is cut to 13.
  host_sleep_ms(static_cast<int>(seconds * 1000 + 0.5));
  return 1;
}
void console_show_idle(int) {}

// The entries are matched to HostUi's fields by position. Several share a signature, such as the
// two that take a bool, so a swapped pair would still compile.
constexpr HostUi console_ui = {
    console_text_box_msg, console_logger,        console_nothing,      console_show_disk,
    console_show_disk_online, console_setup_screen, console_nothing,   console_nothing,
    console_nothing,      console_check_event,   console_show_speed,   console_dir_chooser,
    console_file_chooser, console_show_stopped, console_wait_event, console_show_idle,
};

template <class F> void fill(F &entry, F fallback) {
  if (!entry) entry = fallback;
}

} // namespace

HostUi host_ui = console_ui;

const HostUi &console_host_ui() { return console_ui; }

void install_host_ui(const HostUi &ui) {
  // Works on a copy, so the caller's table keeps its nulls and host_ui is assigned only once the
  // table is complete.
  HostUi u = ui;
  fill(u.text_box_msg, console_ui.text_box_msg);
  fill(u.logger, console_ui.logger);
  fill(u.text_box_reset, console_ui.text_box_reset);
  fill(u.show_disk, console_ui.show_disk);
  fill(u.show_disk_online, console_ui.show_disk_online);
  fill(u.setup_screen, console_ui.setup_screen);
  fill(u.terminate_screen, console_ui.terminate_screen);
  fill(u.update_disp, console_ui.update_disp);
  fill(u.wr_bmp, console_ui.wr_bmp);
  fill(u.check_event, console_ui.check_event);
  fill(u.show_speed, console_ui.show_speed);
  fill(u.dir_chooser, console_ui.dir_chooser);
  fill(u.file_chooser, console_ui.file_chooser);
  fill(u.show_stopped, console_ui.show_stopped);
  fill(u.wait_event, console_ui.wait_event);
  fill(u.show_idle, console_ui.show_idle);
  host_ui = u;
}

// "@@" stands for a plain "@" and "@." ends the codes; "@B", "@C", "@F" and
// "@S" carry a number.
const char *strip_format_codes(const char *msg) {
  // Strips codes only at the front and returns a pointer into msg, so the result lives no longer
  // than msg. "@C1@.@x" loses "@C1", then "@." ends the loop and leaves "@x"; a lone "@" at the
  // end is kept.
  while (msg[0] == '@' && msg[1] != '\0') {
    char code = msg[1];
    if (code == '@') return msg + 1;
    msg += 2;
    if (code == '.') return msg;
    // code cannot be the terminator here, which strchr would otherwise find in the list.
    if (std::strchr("BCFS", code))
      while (*msg >= '0' && *msg <= '9') ++msg;
  }
  return msg;
}

// Adds to host_effects before the call, as logger does; TextBoxReset and ShowDisk leave that count
// alone.
void TextBoxMsg(const char *msg) {
  ++host_effects;
  host_ui.text_box_msg(msg);
}
void logger(const char *msg) {
  ++host_effects;
  host_ui.logger(msg);
}
void TextBoxReset() { host_ui.text_box_reset(); }
void ShowDisk(int cylinder, int head, int sector) { host_ui.show_disk(cylinder, head, sector); }
