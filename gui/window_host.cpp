// window_host.cpp: what the window needs from the host's display before any
// window exists: the display opened with a message of our own when there is
// none, and the dialog that shows why the program ends to a user who started
// it from a desktop menu, where no terminal shows standard error; the icon
// every window of the program carries.
#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/fltk_cde.h"
#include "gui/icon/icon_art.h"

bool open_window_display(std::string &error) {
#if defined(_WIN32) || defined(__APPLE__)
  (void)error;
  Fl::screen_count(); // opens the display where FLTK has to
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

void set_window_icons() {
  static bool done = false;
  if (done) return;
  done = true;
  // The sizes a window manager, a task bar and a switcher pick from; FLTK
  // copies them into the window's _NET_WM_ICON.
  const int sizes[] = {16, 24, 32, 48, 64, 128};
  constexpr int N = sizeof sizes / sizeof sizes[0];
  std::vector<unsigned char> pixels[N];
  const Fl_RGB_Image *images[N];
  for (int i = 0; i < N; ++i) {
    pixels[i].resize(static_cast<size_t>(sizes[i]) * sizes[i] * 4);
    draw_icon(sizes[i], pixels[i].data());
    images[i] = new Fl_RGB_Image(pixels[i].data(), sizes[i], sizes[i], 4);
  }
  Fl_Window::default_icons(images, N);
  for (const Fl_RGB_Image *im : images) delete im;
}

void show_end_dialog(const char *text) {
  std::string ignored;
  if (!text || !*text || !open_window_display(ignored)) return;
  set_window_icons();
  fl_message_title("Vandrel stopped");
  fl_alert("%s", text);
}
