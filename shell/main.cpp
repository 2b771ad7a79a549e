// main.cpp: the entry of vandrel, the Lilith emulator: the FLTK window's
// functions installed, then start-up, the window loop and the shutdown.
// Arguments are ignored.
#include <cstdio>

#include "gui/fltk_cde.h"
#include "shell/host_ui.h"
#include "shell/startup.h"

int main() {
  // Console lines (debugging prints, disk traces, errors) show up as they are
  // written, also when the console is a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  install_host_ui(window_host_ui());
  return run_vandrel();
}
