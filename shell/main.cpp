// main.cpp: the entry of vandrel, the Lilith emulator: start-up, the window
// loop with the FLTK window of gui/, and the shutdown. Arguments are ignored.
#include <cstdio>

#include "gui/fltk_cde.h"
#include "shell/host_signal.h"
#include "shell/startup.h"

int main() {
  ignore_file_size_signal();
  // Console lines (debugging prints, disk traces, errors) show up as they are
  // written, also when the console is a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  static const WindowHooks window = {setup_screen, terminate_screen, update_disp,
                                     WrBmp,        check_event,      ShowSpeed};
  return run_vandrel(window);
}
