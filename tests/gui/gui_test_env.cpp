// gui_test_env.cpp: a private Xvfb for each window-test process (a GoogleTest
// environment), and the helpers that drive the program as a user would.
#include "gui_test_env.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "gui/fltk_cde.h"
#include "shell/host_ui.h"
#include "support/child.h"
#include "support/scratch.h"

namespace {

std::string g_display;
pid_t g_xvfb = -1;
std::vector<const VandrelRun *> g_runs; // the programs the test started, alive or not

// Every program the test started has ended: none can show a window any more.
bool every_program_ended() {
  if (g_runs.empty()) return false;
  for (const VandrelRun *r : g_runs)
    if (r->pid() > 0 && !child_ended(r->pid())) return false;
  return true;
}

// Starts Xvfb on a free display, learnt through -displayfd.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    if (pipe(fds) != 0) {
      std::perror("pipe");
      std::abort();
    }
    g_xvfb = fork();
    if (g_xvfb == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a test program that dies
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      std::string fd = std::to_string(fds[1]);
      // -noreset: the server would otherwise reset whenever its last client
      // leaves (every xdotool poll), and a program connecting just then fails.
      // The screen holds the largest window, full GUI at 2x (1896 x 1890).
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2048x2048x24",
             "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {0};
    size_t got = 0;
    while (got < sizeof buf - 1) {
      ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (std::memchr(buf, '\n', got)) break;
    }
    close(fds[0]);
    int num = std::atoi(buf);
    if (got == 0) {
      std::fprintf(stderr, "Xvfb did not start\n");
      std::abort();
    }
    g_display = ":" + std::to_string(num);
    setenv("DISPLAY", g_display.c_str(), 1);
    // The tests build real windows: the window's functions, as the program has them.
    install_host_ui(window_host_ui());
  }
  void TearDown() override {
    if (g_xvfb > 0) {
      kill(g_xvfb, SIGTERM);
      int st;
      wait_child(g_xvfb, 10000, &st); // killed past that
      g_xvfb = -1;
    }
  }
};

::testing::Environment *const xvfb_env =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

} // namespace

const std::string &test_display() { return g_display; }

unsigned Shot::pixel(int x, int y) const {
  // The value for a point outside the image is wider than any 24-bit colour, so both black() and
  // white() are false there.
  if (x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFFu;
  // Three bytes per pixel, row by row: with w = 10, point (2, 1) starts at byte (1 * 10 + 2) * 3 =
  // 36.
  size_t i = (static_cast<size_t>(y) * w + x) * 3;
  return (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
}
bool Shot::black(int x, int y) const { return pixel(x, y) == 0x000000; }
bool Shot::white(int x, int y) const { return pixel(x, y) == 0xFFFFFF; }

// The command runs in a process group of its own, ended whole past the limit.
std::string run_cmd(const std::string &cmd, int *status) {
  constexpr int LIMIT_MS = 30000;
  if (status) *status = -1;
  int fds[2];
  if (pipe(fds) != 0) return "";
  const std::string full = "DISPLAY=" + g_display + " " + cmd;
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return "";
  }
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LIMIT_MS);
  bool late = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (late) {
    ADD_FAILURE() << "no end after " << LIMIT_MS / 1000 << " s: " << cmd;
    kill(-pid, SIGKILL);
  }
  int st = 0;
  if (!wait_child(pid, late ? 5000 : LIMIT_MS, &st)) return out;
  if (status && !late) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

void xdo(const std::string &args) { run_cmd("xdotool " + args + " >/dev/null 2>&1"); }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool wait_for(const std::function<bool()> &pred, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    if (every_program_ended()) {
      // Nothing will change any more but what the programs' end brings
      // (their windows going): a moment for the X server, then the answer.
      pause_ms(300);
      return pred();
    }
    pause_ms(20);
  }
  return pred();
}

// True for a window of this test process (window tests build their own).
static bool own_window(unsigned long id) {
  if (!fl_display) return false;
  for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w))
    if (static_cast<unsigned long>(fl_xid(w)) == id) return true;
  return false;
}

unsigned long find_window(const std::string &text, int timeout_ms) {
  // Stays 0 when no foreign window matches in time. xdotool takes the text as a regular
  // expression, not as a literal title.
  unsigned long id = 0;
  wait_for(
      [&] {

        std::istringstream out(
            run_cmd("xdotool search --onlyvisible --name '" + text + "' 2>/dev/null"));
        unsigned long w;
        while (out >> w)
          if (!own_window(w)) {
            id = w;
            return true;
          }
        return false;
      },
      timeout_ms);
  return id;
}

Shot screenshot(unsigned long win) {
  Shot s;
  if (every_program_ended()) {
    ADD_FAILURE() << "a screenshot of a window whose program has ended";
    return s;
  }
  std::string ppm =
      run_cmd("/usr/bin/import -display " + g_display + " -window " + std::to_string(win) +
              " -depth 8 ppm:- 2>/dev/null");
  // P6 <w> <h> <max>\n<data>
  std::istringstream in(ppm);
  std::string magic;
  int w = 0, h = 0, maxv = 0;
  in >> magic >> w >> h >> maxv;
  if (magic != "P6" || w <= 0 || h <= 0 || maxv != 255) return s;
  in.get();
  size_t off = static_cast<size_t>(in.tellg());
  size_t need = static_cast<size_t>(w) * h * 3;
  if (ppm.size() < off + need) return s;
  s.w = w;
  s.h = h;
  s.rgb.assign(ppm.begin() + off, ppm.begin() + off + need);
  return s;
}

bool close_window(unsigned long win) {
  Display *d = XOpenDisplay(g_display.c_str());
  if (!d) return false;
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  // This is the message a window manager sends for the close button, so the program goes through
  // its own close handling instead of being cut off.
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. Success means
  // only that it was sent, not that the window has closed.
  Status ok = XSendEvent(d, win, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return ok != 0;
}

static int ignore_x_errors(Display *, XErrorEvent *) { return 0; }

bool window_size(unsigned long win, int *w, int *h) {
  Display *d = XOpenDisplay(g_display.c_str());
  if (!d) return false;
  // Xlib's default handler ends the process on an error such as BadWindow, which a window that has
  // just vanished would cause. The replacement applies to the whole process and stays installed.
  XSetErrorHandler(ignore_x_errors);
  XWindowAttributes a;
  Status ok = XGetWindowAttributes(d, win, &a);
  XCloseDisplay(d);
  if (!ok) return false;
  *w = a.width;
  *h = a.height;
  return true;
}

VandrelRun::VandrelRun(const std::string &dir, const std::vector<std::string> &args, const std::string &input)
    : dir_(dir) {
  std::vector<char *> argv = {const_cast<char *>(VANDREL_BIN)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::string out = dir + "/stdout.txt";
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // No terminal on standard input: the program's console stays closed
    // (unless --console reads it from input).
    int none = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    if (none >= 0) dup2(none, 0);
    setenv("DISPLAY", g_display.c_str(), 1);
    execv(VANDREL_BIN, argv.data());
    _exit(127);
  }
  g_runs.push_back(this);
}

VandrelRun::~VandrelRun() {
  g_runs.erase(std::find(g_runs.begin(), g_runs.end(), this));
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
}

int VandrelRun::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  int st = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so each poll comes back at once.
  bool done = wait_for([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, timeout_ms);
  // After a timeout pid_ is kept: the caller can wait again, and the destructor still kills the
  // child. Death by a signal also returns -1.
  if (!done) return -1;
  pid_ = -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string VandrelRun::output() const { return read_file(dir_ + "/stdout.txt"); }

bool VandrelRun::wait_output(const std::string &text, int timeout_ms) const {
  // A program that has ended writes nothing more: the wait stops with it.
  return wait_for([&] { return output().find(text) != std::string::npos || pid_ <= 0 || child_ended(pid_); },
                  timeout_ms) &&
         output().find(text) != std::string::npos;
}
