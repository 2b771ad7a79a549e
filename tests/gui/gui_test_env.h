// gui_test_env.h: what the window tests need around a real X server: a private
// Xvfb for each test program, the vandrel program started in a run directory,
// X input through xdotool, window screenshots, and closing a window as a user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The display of the private Xvfb (":N"); DISPLAY is set to it as well.
const std::string &test_display();

// An RGB screenshot of a window's client area.
struct Shot {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb; // 3 bytes per pixel, rows top first
  bool ok() const { return w > 0 && h > 0; }
  // True when the pixel is black / white (exactly).
  bool black(int x, int y) const;
  bool white(int x, int y) const;
  unsigned pixel(int x, int y) const; // 0xRRGGBB, 0xFFFFFFFF outside
};

// Runs a shell command with DISPLAY set to the test display; returns its
// standard output (and the exit status through status when given). A command
// that takes more than 30 s is ended, and the test fails.
std::string run_cmd(const std::string &cmd, int *status = nullptr);
// xdotool with the given arguments.
void xdo(const std::string &args);
// The X window id of the first window whose title contains text, or 0 after
// timeout_ms, or soon after every program the test started has ended.
unsigned long find_window(const std::string &text, int timeout_ms = 10000);
// Screenshot of a window through ImageMagick's import; an empty one, and a
// failure, when every program the test started has ended.
Shot screenshot(unsigned long win);
// Sends WM_DELETE_WINDOW to the window, as a window manager does on close.
bool close_window(unsigned long win);
// Geometry of a window (width, height), false if it is gone.
bool window_size(unsigned long win, int *w, int *h);

// The program under test, started in dir with standard output to dir/stdout.txt
// and standard input from /dev/null, or from the file (a FIFO) input names.
class VandrelRun {
 public:
  explicit VandrelRun(const std::string &dir, const std::vector<std::string> &args = {},
                      const std::string &input = "");
  ~VandrelRun(); // kills the program if it still runs
  VandrelRun(const VandrelRun &) = delete;
  VandrelRun &operator=(const VandrelRun &) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the exit; returns the exit code, or -1 on timeout or a signal.
  int wait_exit(int timeout_ms = 15000);
  // Standard output so far.
  std::string output() const;
  // Waits until the output contains text; false after timeout_ms, or as soon
  // as the program has ended without writing it.
  bool wait_output(const std::string &text, int timeout_ms = 10000) const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Sleeps for ms milliseconds (for the program to react to input).
void pause_ms(int ms);
// Polls pred every 20 ms until it holds; false after timeout_ms, or soon
// after every program the test started has ended without making it hold.
bool wait_for(const std::function<bool()> &pred, int timeout_ms);
