// input.cpp: the host keyboard and mouse as the Lilith's keyboard and mouse.
// Keys over the display widget become KbVal/KbFlag; the mouse is relative: each
// pointer motion adds two counts per Lilith pixel (y upward) to MouseX/MouseY, so
// the host pointer can re-enter anywhere without the Lilith cursor jumping.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <chrono>

#include "gui/fltk_cde.h"
#include "io/io_proc.h"
#include "shell/shell_state.h"

int old_x = 0, old_y = 0;
int left = 0, mid = 0, right = 0;

// Window coordinates to display coordinates (host pixels from the display's
// bottom-left corner), y growing upward, 16-bit signed.
static int display_x(int ex) { return static_cast<int16_t>(static_cast<uint16_t>(ex - LilDspXoff)); }
static int display_y(int ey) {
  return static_cast<int16_t>(static_cast<uint16_t>(LilDspHostHeight() + LilDspYoff - ey));
}

void mouse_update(int event, bool move) {
  int x = display_x(Fl::event_x());
  int y = display_y(Fl::event_y());
  if (!move) {
    old_x = x;
    old_y = y;
    return;
  }
  // Two counts per Lilith pixel at either scale: at 2x a host pixel is half of one.
  const int counts = 2 / LilDspScale;
  mouse((x - old_x) * counts, (y - old_y) * counts, -1);
  old_x = x;
  old_y = y;
  if (event != FL_PUSH && event != FL_RELEASE) return;
  int b = static_cast<int16_t>(Fl::event_button());
  bool down = event == FL_PUSH;
  if (b == 1) left = down ? 1 : 0;
  else if (b == 2) mid = down ? 2 : 0;
  else if (b == 3) right = down ? 4 : 0;
  if (b != 0) mouse(0, 0, static_cast<int16_t>(left | mid | right));
}

int VandrelGui::handle(int event) {
  switch (event) {
    case FL_PUSH:
    case FL_RELEASE:
    case FL_DRAG:
    case FL_MOVE:
      // While the shared browser covers the display it takes the mouse.
      if (SimDspHelp) return 0;
      mouse_update(event, true);
      return 1;
    case FL_ENTER:
      if (!SimDspHelp) fl_cursor(FL_CURSOR_NONE, FL_BLACK, FL_WHITE);
      mouse_update(event, false);
      return 1;
    case FL_LEAVE:
      fl_cursor(FL_CURSOR_ARROW, FL_BLACK, FL_WHITE);
      return 1;
    case FL_KEYDOWN:
      // Every key is consumed, so none reaches FLTK's shortcuts (Escape is 27).
      // Pause, F11 and F12 give no character, and the Lilith's keyboard has
      // none of them: they pause the machine, rewind it and take a screenshot,
      // as the System menu does.
      if (Fl::event_key() == FL_Pause) {
        toggle_pause();
        return 1;
      }
      if (Fl::event_key() == FL_F + 11) {
        rewind_machine();
        return 1;
      }
      if (Fl::event_key() == FL_F + 12) {
        take_screenshot();
        return 1;
      }
      if (Fl::event_length() == 1) {
        int c = static_cast<signed char>(Fl::event_text()[0]);
        if (c == 8) c = 127; // backspace is DEL on the Lilith
        key_typed(static_cast<uint16_t>(static_cast<int16_t>(c)));
      }
      return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
    case FL_HIDE:
    case FL_SHOW:
      return 1;
    default:
      return 0;
  }
}

// Fl::check() costs a few microseconds (a select on the X connection, the
// timers), as much as 2048 micro steps take, so a call that cannot find work is
// skipped: FLTK runs whenever something waits to be redrawn, and at least once a
// millisecond for input, the window being closed and FLTK's own timers.
int check_event() {
  using clock = std::chrono::steady_clock;
  static int shown = 1;
  static clock::time_point next_poll{};
  clock::time_point now = clock::now();
  if (Fl::damage() || now >= next_poll) {
    shown = Fl::check();
    next_poll = now + std::chrono::milliseconds(1);
  } else {
    // What Fl::check() returns when it finds no event: a window is shown.
    shown = Fl::first_window() != nullptr;
  }
  if (!shown) SimExit = 1;
  return shown;
}

int wait_event(double seconds) {
  Fl::wait(seconds);
  const int shown = Fl::first_window() != nullptr;
  if (!shown) SimExit = 1;
  return shown;
}
