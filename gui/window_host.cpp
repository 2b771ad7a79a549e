// window_host.cpp: what the window needs from the host's display before any
// window exists: the display opened with a message of our own when there is
// none, and the dialog that shows why the program ends to a user who started
// it from a desktop menu, where no terminal shows standard error.
#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/fltk_cde.h"

bool open_window_display(std::string &error) {
#if defined(_WIN32) || defined(__APPLE__)
  (void)error;
  fl_open_display();
  return true;
#else
  // FLTK's own open ends the process with "Can't open display"; this one
  // says what to do instead.
  if (fl_display) return true;
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    const char *name = std::getenv("DISPLAY");
    error = std::string("cannot open the X display (DISPLAY ") +
            (name && *name ? name : "not set") + "); use --headless to run without a window";
    return false;
  }
  fl_open_display(d);
  return true;
#endif
}

void show_end_dialog(const char *text) {
  std::string ignored;
  if (!text || !*text || !open_window_display(ignored)) return;
  fl_message_title("Vandrel stopped");
  fl_alert("%s", text);
}
