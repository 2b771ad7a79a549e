// test_window_run.cpp: the program as a user meets it, in a private X server:
// the display drawn from memory, keys and mouse reaching the microprogram,
// closing the window, a fatal error, and keyboard input from "startup.cmd".
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "gui_test_env.h"
#include "lilith_programs.h"
#include "support/scratch.h"

namespace {

struct Look {
  bool landscape, wob, full;
  int scale = 1;
};

std::string ini_text(const Look &l) {
  std::string s;
  s += std::string("Landscape = ") + (l.landscape ? "Y" : "N") + "\n";
  s += std::string("RevVid = ") + (l.wob ? "Y" : "N") + "\n";
  s += std::string("FullGui = ") + (l.full ? "Y" : "N") + "\n";
  s += "Scale = " + std::to_string(l.scale) + "\n";
  return s;
}

// A run directory with the window-test program, img/ and settings.
void prepare(TempDir &d, const Look &l, const MicroProgram &p) {
  ASSERT_TRUE(p.write_images(d.path()));
  d.mkdir("img");
  d.write("vandrel.ini", ini_text(l));
}

// The "-1-" / "-2-" lines of the program's output, in order.
std::vector<std::string> debug_lines(const std::string &out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 4 && (line.compare(line.size() - 3, 3, "-1-") == 0 ||
                            line.compare(line.size() - 3, 3, "-2-") == 0))
      v.push_back(line);
  return v;
}

// Where the display's (x, y) lands in a screenshot of the window: at (xoff +
// scale x, yoff + scale y), a square of scale x scale host pixels.
struct Geometry {
  int xoff, yoff, w, h, scale, win_w, win_h;
};
Geometry geometry(const Look &l) {
  Geometry g;
  g.w = l.landscape ? 768 : 704;
  g.h = l.landscape ? 592 : 928;
  g.scale = l.scale;
  g.xoff = l.full ? 12 : 6;
  g.yoff = l.full ? 18 : 30;
  g.win_w = (l.full ? 360 : 12) + g.w * g.scale;
  g.win_h = g.h * g.scale + 34;
  return g;
}

class DisplayPattern : public ::testing::TestWithParam<Look> {};

TEST_P(DisplayPattern, ShowsMemoryAtTheDisplayOffsetInItsColours) {
  const Look l = GetParam();
  const Geometry g = geometry(l);
  TempDir d;
  prepare(d, l, window_test_program(l.landscape));
  VandrelRun run(d.path());
  unsigned long win = find_window("V1.30");
  ASSERT_NE(win, 0u) << run.output();
  int ww = 0, wh = 0;
  ASSERT_TRUE(window_size(win, &ww, &wh));
  EXPECT_EQ(ww, g.win_w);
  EXPECT_EQ(wh, g.win_h);

  EXPECT_EQ(run_cmd("xdotool getwindowname " + std::to_string(win)),
            "Vandrel: dsk_1.img  (Lilith emulator V1.30)\n");

  // Every host pixel of the display pixel (x, y) in the colour.
  auto all_of = [&](const Shot &s, int x, int y, bool white) {
    for (int dy = 0; dy < g.scale; dy++)
      for (int dx = 0; dx < g.scale; dx++) {
        int hx = g.xoff + g.scale * x + dx, hy = g.yoff + g.scale * y + dy;
        if (white ? !s.white(hx, hy) : !s.black(hx, hy)) return false;
      }
    return true;
  };
  auto fg = [&](const Shot &s, int x, int y) { return all_of(s, x, y, l.wob); };
  auto bg = [&](const Shot &s, int x, int y) { return all_of(s, x, y, !l.wob); };
  TestPattern pat{g.w, g.h};
  // Every pixel of the rows and columns around the pattern's features.
  const int xs[] = {0, 1, 14, 15, 16, 31, 32, 33, 64, 94, 95, 96, g.w - 2, g.w - 1};
  const int ys[] = {0, 1, 9, 10, 11, 99, 100, 101, 120, 138, 139, 140, g.h - 2, g.h - 1};
  auto matches = [&](const Shot &s, int x, int y) {
    return pat.lit(x, y) ? fg(s, x, y) : bg(s, x, y);
  };
  auto all_match = [&](const Shot &s) {
    for (int y : ys)
      for (int x : xs)
        if (!matches(s, x, y)) return false;
    return true;
  };
  // Until the first refresh the window may still show nothing or its background.
  Shot s;
  wait_for(
      [&] {
        s = screenshot(win);
        return s.ok() && all_match(s);
      },
      10000);
  ASSERT_EQ(s.w, g.win_w);
  for (int y : ys)
    for (int x : xs)
      EXPECT_TRUE(matches(s, x, y)) << "display pixel " << x << "," << y << " should be "
                                    << (pat.lit(x, y) ? "ink" : "paper") << ", is " << std::hex
                                    << s.pixel(g.xoff + g.scale * x, g.yoff + g.scale * y);
  // Just outside the display the widget paints nothing.
  auto painted = [&](int hx, int hy) { return s.black(hx, hy) || s.white(hx, hy); };
  EXPECT_FALSE(painted(g.xoff - 1, g.yoff));
  EXPECT_FALSE(painted(g.xoff, g.yoff - 1));
  EXPECT_FALSE(painted(g.xoff + g.scale * g.w, g.yoff + g.scale * g.h - 1));

  ASSERT_TRUE(close_window(win));
  EXPECT_EQ(run.wait_exit(), 0) << run.output();
  EXPECT_NE(d.read("vandrel.ini").find("\nScale = " + std::to_string(l.scale) + "\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Looks, DisplayPattern,
                         ::testing::Values(Look{false, false, true}, Look{true, true, true},
                                           Look{false, true, false}, Look{true, false, false},
                                           Look{false, true, true, 2}, Look{true, false, false, 2}),
                         [](const ::testing::TestParamInfo<Look> &i) {
                           return std::string(i.param.landscape ? "Landscape" : "Portrait") +
                                  (i.param.wob ? "WhiteOnBlack" : "BlackOnWhite") +
                                  (i.param.full ? "Full" : "Minimal") +
                                  std::to_string(i.param.scale) + "x";
                         });

// Starts the window-test program and waits until it polls the keyboard.
struct LiveRun {
  TempDir d;
  Geometry g;
  unsigned long win = 0;
  std::unique_ptr<VandrelRun> run;
  explicit LiveRun(const Look &l, const std::string &startup_cmd = "") {
    g = geometry(l);
    prepare(d, l, window_test_program(l.landscape));
    if (!startup_cmd.empty()) d.write("startup.cmd", startup_cmd);
    run.reset(new VandrelRun(d.path()));
    win = find_window("V1.30");
  }
  // Moves the pointer into the display, so the window has the keyboard.
  void point_at(int x, int y) {
    xdo("mousemove --window " + std::to_string(win) + " " + std::to_string(g.xoff + x) + " " +
        std::to_string(g.yoff + y));
    pause_ms(150);
  }
  size_t key_lines() const {
    size_t n = 0;
    for (const std::string &s : debug_lines(run->output()))
      if (s.find("-1-") != std::string::npos) n++;
    return n;
  }
  // One key; waits until the microprogram has printed it (when it gives text).
  void key(const std::string &k, bool prints = true) {
    size_t before = key_lines();
    xdo("key " + k);
    if (prints)
      EXPECT_TRUE(wait_for([&] { return key_lines() > before; }, 5000)) << "key " << k;
    else
      pause_ms(150);
  }
  std::vector<std::string> finish() {
    close_window(win);
    EXPECT_EQ(run->wait_exit(), 0) << run->output();
    return debug_lines(run->output());
  }
};

TEST(WindowInput, KeysReachTheMicroprogramAsFltkReportsThem) {
  LiveRun r(Look{false, false, true});
  ASSERT_NE(r.win, 0u);
  r.point_at(300, 300);
  r.key("a");
  r.key("ctrl+a");
  r.key("BackSpace");
  r.key("Return");
  r.key("Tab");
  r.key("Escape");      // consumed by the display: the window stays
  r.key("Left", false); // no text: nothing reaches the Lilith
  r.key("Z");
  int w, h;
  EXPECT_TRUE(window_size(r.win, &w, &h)) << "Escape closed the window";
  std::vector<std::string> lines = r.finish();
  std::vector<std::string> keys;
  for (const std::string &s : lines)
    if (s.find("-1-") != std::string::npos) keys.push_back(s);
  EXPECT_EQ(keys, (std::vector<std::string>{"61 -1-", " 1 -1-", "7f -1-", " d -1-", " 9 -1-",
                                            "1b -1-", "5a -1-"}));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], " 0 -2-") << "a cold start finds the marker word cleared";
}

// The Pause key stops the machine and takes it on again: the step count is the
// same at both ends, the title says "paused" meanwhile, a key typed then waits
// in the keyboard, and F12 saves a screenshot; neither key reaches the Lilith.
TEST(WindowInput, PauseKeyStopsTheMachineAndF12TakesAScreenshot) {
  LiveRun r(Look{false, false, true});
  ASSERT_NE(r.win, 0u);
  r.point_at(300, 300);
  r.key("a");
  xdo("key Pause");
  ASSERT_TRUE(r.run->wait_output("-- Vandrel : Paused after ")) << r.run->output();
  EXPECT_NE(find_window("V1.30) - paused", 5000), 0u);
  r.key("b", false); // the machine stands: nothing printed
  // The window is still served: unmapped and mapped again, it gets its display
  // back (ink of the pattern's rectangle, paper beside it).
  const std::string id = std::to_string(r.win);
  xdo("windowunmap --sync " + id);
  xdo("windowmap --sync " + id);
  const bool wob = false;
  auto repainted = [&](const Shot &s) {
    const int ink_x = r.g.xoff + r.g.scale * 40, ink_y = r.g.yoff + r.g.scale * 120;
    const int paper_x = r.g.xoff + r.g.scale * 120, paper_y = ink_y;
    return s.ok() && (wob ? s.white(ink_x, ink_y) : s.black(ink_x, ink_y)) &&
           (wob ? s.black(paper_x, paper_y) : s.white(paper_x, paper_y));
  };
  EXPECT_TRUE(wait_for([&] { return repainted(screenshot(r.win)); }, 5000));
  xdo("windowfocus --sync " + id); // the X focus went with the unmapped window
  r.point_at(300, 300);
  r.key("F12", false);
  EXPECT_TRUE(wait_for([&] { return r.d.exists("vandrel_0001.png"); }, 5000));
  const size_t keys_while_paused = r.key_lines();
  xdo("key Pause");
  ASSERT_TRUE(r.run->wait_output("-- Vandrel : Running again after ")) << r.run->output();
  EXPECT_TRUE(wait_for([&] { return r.key_lines() > keys_while_paused; }, 5000)) << "b after the pause";
  const std::string out = r.run->output();
  const size_t p = out.find("Paused after "), q = out.find("Running again after ");
  ASSERT_NE(q, std::string::npos);
  EXPECT_EQ(std::strtoull(out.c_str() + p + 13, nullptr, 10), std::strtoull(out.c_str() + q + 20, nullptr, 10))
      << out;
  EXPECT_TRUE(wait_for([&] { return find_window("- paused", 100) == 0; }, 5000));
  std::vector<std::string> keys;
  for (const std::string &s : r.finish())
    if (s.find("-1-") != std::string::npos) keys.push_back(s);
  EXPECT_EQ(keys, (std::vector<std::string>{"61 -1-", "62 -1-"}));
}

// The mouse counters printed after a key: x, y, keys.
struct MouseState {
  int x = -1, y = -1, keys = -1;
};
std::vector<MouseState> mouse_states(const std::vector<std::string> &lines) {
  std::vector<MouseState> v;
  for (size_t i = 0; i + 3 < lines.size(); i++)
    if (lines[i].find("-1-") != std::string::npos) {
      MouseState m;
      m.x = static_cast<int>(std::strtol(lines[i + 1].c_str(), nullptr, 16));
      m.y = static_cast<int>(std::strtol(lines[i + 2].c_str(), nullptr, 16));
      m.keys = static_cast<int>(std::strtol(lines[i + 3].c_str(), nullptr, 16));
      v.push_back(m);
    }
  return v;
}

// Two counts per Lilith pixel at either scale: per host pixel 2 at 1x, 1 at 2x.
class WindowMouse : public ::testing::TestWithParam<int> {};

TEST_P(WindowMouse, MotionIsRelativeTwoCountsPerLilithPixelUpwardButtonsAreBits) {
  const int scale = GetParam(), per_pixel = 2 / scale;
  LiveRun r(Look{false, false, false, scale});
  ASSERT_NE(r.win, 0u);
  r.point_at(400, 400);
  r.key("m");                                  // 0: reference
  xdo("mousemove_relative -- 10 -5");          // right 10, up 5
  pause_ms(150);
  r.key("m");                                  // 1: (10, 5) pixels
  xdo("mousemove_relative -- -30 40");         // left 30, down 40
  pause_ms(150);
  r.key("m");                                  // 2: (-30, -40) pixels
  xdo("mousedown 2");
  pause_ms(150);
  r.key("m");                                  // 3: keys 2
  xdo("mouseup 2");
  pause_ms(150);
  xdo("mousedown 1");
  pause_ms(100);
  xdo("mousedown 3");
  pause_ms(150);
  r.key("m");                                  // 4: keys 5
  xdo("mouseup 3");
  pause_ms(150);
  r.key("m");                                  // 5: keys 1
  xdo("mouseup 1");
  pause_ms(150);
  r.key("m");                                  // 6: keys 0
  // Leaving and re-entering somewhere else does not move the Lilith's mouse.
  xdo("mousemove 2040 2040"); // off the window, at 2x too
  pause_ms(150);
  r.point_at(100, 700);
  r.key("m");                                  // 7: unchanged
  std::vector<MouseState> m = mouse_states(r.finish());
  ASSERT_EQ(m.size(), 8u);
  auto d = [](int a, int b) { return ((a - b) % 1024 + 1024) % 1024; };
  EXPECT_EQ(d(m[1].x, m[0].x), 10 * per_pixel);
  EXPECT_EQ(d(m[1].y, m[0].y), 5 * per_pixel);
  EXPECT_EQ(d(m[2].x, m[1].x), 1024 - 30 * per_pixel);
  EXPECT_EQ(d(m[2].y, m[1].y), 1024 - 40 * per_pixel);
  EXPECT_EQ(m[0].keys, 0);
  EXPECT_EQ(m[3].keys, 2);
  EXPECT_EQ(m[4].keys, 5);
  EXPECT_EQ(m[5].keys, 1);
  EXPECT_EQ(m[6].keys, 0);
  EXPECT_EQ(m[3].x, m[2].x) << "buttons alone send no motion";
  EXPECT_EQ(m[7].x, m[6].x);
  EXPECT_EQ(m[7].y, m[6].y);
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowMouse, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::to_string(i.param) + "x";
                         });

TEST(WindowInput, StartupCmdFileFeedsTheFirstKeyboardReads) {
  LiveRun r(Look{true, false, true}, "ab\n");
  ASSERT_NE(r.win, 0u);
  EXPECT_TRUE(wait_for([&] { return r.key_lines() >= 4; }, 5000));
  r.point_at(200, 200);
  r.key("q");
  std::vector<std::string> keys;
  for (const std::string &s : r.finish())
    if (s.find("-1-") != std::string::npos) keys.push_back(s);
  // 'a', 'b', the line end as 13, then one more read ends the stream (its word
  // is free); afterwards the host key.
  ASSERT_GE(keys.size(), 5u);
  EXPECT_EQ(keys[0], "61 -1-");
  EXPECT_EQ(keys[1], "62 -1-");
  EXPECT_EQ(keys[2], " d -1-");
  EXPECT_EQ(keys.back(), "71 -1-");
}

// Centre of a title of the program's menu bar at (bar_x, bar_y): a bar like the
// program's (the same items, its text size fitted the same way), laid out as
// Fl_Menu_Bar does it, from x + 6, each title its label's width plus 16.
struct Point {
  int x, y;
};
Point menu_title(int bar_x, int bar_y, const std::string &title) {
  fl_open_display();
  Fl_Menu_Bar bar(bar_x, bar_y, 310, 24);
  build_menu(&bar, nullptr);
  fit_menu_titles(&bar);
  int x = bar_x + 6;
  for (const Fl_Menu_Item *m = bar.menu(); m->text; m = m->next()) {
    int w = m->measure(nullptr, &bar) + 16;
    if (title == m->text) return {x + w / 2, bar_y + 12};
    x += w;
  }
  ADD_FAILURE() << "no title " << title;
  return {0, 0};
}

// Picks the n-th item (from 1) of a title with the mouse and the keyboard.
void pick_item(unsigned long win, Point bar, const std::string &title, int n) {
  Point p = menu_title(bar.x, bar.y, title);
  xdo("mousemove --window " + std::to_string(win) + " " + std::to_string(p.x) + " " +
      std::to_string(p.y) + " click 1");
  pause_ms(400);
  for (int i = 0; i < n; i++) {
    xdo("key Down");
    pause_ms(100);
  }
  pause_ms(100);
  xdo("key Return");
}

// The minimal GUI's menu bar.
void pick_first_item(unsigned long win, const std::string &title) {
  pick_item(win, {20, 2}, title, 1);
}

// The clipboard reaches the Lilith as keys, a line end as Return, by the middle
// button on the strip above the display and by System -> Paste. The test owns
// the clipboard, so it answers the program's requests while it waits.
TEST(WindowInput, PasteTypesTheClipboardAsKeys) {
  fl_open_display();
  LiveRun r(Look{false, false, true});
  ASSERT_NE(r.win, 0u);
  auto serve_until = [&](size_t keys) {
    return wait_for(
        [&] {
          Fl::wait(0.01);
          return r.key_lines() >= keys;
        },
        8000);
  };
  // Fl::copy only queues the claim on the clipboard: send it before the click.
  auto own_clipboard = [](const char *text) {
    Fl::copy(text, static_cast<int>(std::strlen(text)), 1);
    XSync(fl_display, False);
  };
  pause_ms(300);
  own_clipboard("ab\ncd");
  xdo("mousemove --window " + std::to_string(r.win) + " 300 6 click 2");
  // Five characters, the Return among them, and the read that ends the stream.
  EXPECT_TRUE(serve_until(6)) << r.run->output();
  own_clipboard("xy");
  pick_item(r.win, {726 + 10, 110}, "System", 2); // Reset, Paste
  EXPECT_TRUE(serve_until(9)) << r.run->output();
  std::vector<std::string> keys;
  for (const std::string &s : r.finish())
    if (s.find("-1-") != std::string::npos) keys.push_back(s);
  ASSERT_EQ(keys.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
            (std::vector<std::string>{"61 -1-", "62 -1-", " d -1-", "63 -1-", "64 -1-"}));
  EXPECT_EQ(keys[6], "78 -1-");
  EXPECT_EQ(keys[7], "79 -1-");
}

TEST(WindowLifetime, DisplayModeChangeRebuildsTheWindowAndKeepsMemoryResetClearsIt) {
  TempDir d;
  ASSERT_TRUE(window_test_program(false).write_images(d.path()));
  d.mkdir("img");
  d.write("vandrel.ini", "Landscape = N\nFullGui = N\n");
  VandrelRun run(d.path());
  unsigned long win = find_window("V1.30");
  ASSERT_NE(win, 0u);
  pause_ms(500);
  pick_first_item(win, "Display"); // Landscape
  unsigned long win2 = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        win2 = find_window("V1.30", 200);
        int w = 0, h = 0;
        return win2 != 0 && win2 != win && window_size(win2, &w, &h) && w == 780 && h == 626;
      },
      10000))
      << "no landscape window";
  pause_ms(500);
  pick_first_item(win2, "System"); // Reset
  pause_ms(500);
  ASSERT_TRUE(close_window(win2));
  EXPECT_EQ(run.wait_exit(), 0);
  // The marker word: cleared at the start, kept over the rebuild, cleared by Reset.
  EXPECT_EQ(debug_lines(run.output()),
            (std::vector<std::string>{" 0 -2-", "beef -2-", " 0 -2-"}));
  EXPECT_NE(d.read("vandrel.ini").find("Landscape = Y\n"), std::string::npos);
}

// Display -> Scale 2x doubles the window where it stands: the Lilith runs on
// (no restart prints the marker word again), and the scale is saved at exit.
TEST(WindowLifetime, ScaleChangesTheWindowWithoutRestartingTheLilith) {
  TempDir d;
  ASSERT_TRUE(window_test_program(false).write_images(d.path()));
  d.mkdir("img");
  d.write("vandrel.ini", "Landscape = N\nFullGui = N\n");
  VandrelRun run(d.path());
  unsigned long win = find_window("V1.30");
  ASSERT_NE(win, 0u);
  pause_ms(500);
  // Landscape, Portrait, WhiteonBlack, BlackonWhite, Scale 1x, Scale 2x
  pick_item(win, {20, 2}, "Display", 6);
  int w = 0, h = 0;
  EXPECT_TRUE(wait_for([&] { return window_size(win, &w, &h) && w == 1420 && h == 1890; }, 10000))
      << w << " x " << h;
  pause_ms(300);
  ASSERT_TRUE(close_window(win));
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(debug_lines(run.output()), std::vector<std::string>{" 0 -2-"});
  EXPECT_NE(d.read("vandrel.ini").find("\nScale = 2\n"), std::string::npos);
}

const char *const DEFAULT_INI_WITH_REVVID =
    "Landscape = Y\nBorder = Y\nRevVid = Y\nFullGui = Y\nDskDsp = Y\nDskWrpt = N\n"
    "DskWrtBk = N\nFixLF = Y\nImage = dsk_1.img\nImagedir = img\nFloppydir = floppy\n"
    "Scale = 1\nRealSpeed = N\nIdle = Y\n";

TEST(WindowLifetime, ClosingTheWindowExitsNormallyAndSavesAllSettings) {
  TempDir d;
  ASSERT_TRUE(window_test_program(true).write_images(d.path()));
  d.mkdir("img");
  d.write("vandrel.ini", "RevVid = Y\n");
  VandrelRun run(d.path());
  unsigned long win = find_window("V1.30");
  ASSERT_NE(win, 0u);
  pause_ms(300);
  ASSERT_TRUE(close_window(win));
  EXPECT_EQ(run.wait_exit(), 0);
  std::string out = run.output();
  EXPECT_NE(out.find("\n-- Vandrel : Normal exit --\n"), std::string::npos) << out;
  EXPECT_EQ(d.read("vandrel.ini"), DEFAULT_INI_WITH_REVVID);
}

TEST(WindowLifetime, FatalErrorExitsWithOneAndLeavesTheSettingsFile) {
  TempDir d;
  uint64_t steps = 0;
  ASSERT_TRUE(counted_stop_program(20, &steps).write_images(d.path()));
  d.mkdir("img");
  const std::string ini = "Landscape = N\nFullGui = N\n";
  d.write("vandrel.ini", ini);
  VandrelRun run(d.path());
  // Not started from a terminal: the lines that end it in a dialog, which it
  // waits for before it ends.
  unsigned long dialog = find_window("Vandrel stopped", 30000);
  ASSERT_NE(dialog, 0u) << run.output();
  EXPECT_EQ(run.wait_exit(300), -1);
  ASSERT_TRUE(close_window(dialog));
  EXPECT_EQ(run.wait_exit(30000), 1);
  std::string out = run.output();
  EXPECT_NE(out.find("\nError code 12 : Illegal bus source\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-- Vandrel : Fatal error --\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Normal exit"), std::string::npos);
  EXPECT_EQ(d.read("vandrel.ini"), ini);
}

// Every file of both sets is named, with the directory whole; started as from
// a desktop menu (no terminal), the lines are shown in a dialog as well, and
// the program ends when it is closed.
TEST(WindowLifetime, MissingPromImagesEndBeforeAnyWindow) {
  TempDir d;
  VandrelRun run(d.path());
  unsigned long dialog = find_window("Vandrel stopped");
  ASSERT_NE(dialog, 0u) << run.output();
  EXPECT_EQ(find_window("Lilith emulator", 100), 0u) << "no main window";
  EXPECT_EQ(run.wait_exit(300), -1);
  ASSERT_TRUE(close_window(dialog));
  EXPECT_EQ(run.wait_exit(), 1);
  const std::string out = run.output();
  EXPECT_NE(out.find("\nError code 1 : Cannot open microcode PROM images\n"), std::string::npos);
  for (const char *n : {"r13-2-05a.rom", "r13-2-04a.rom", "r13-2-03a.rom", "r13-2-02a.rom", "r13-2-01a.rom",
                        "jt_01.rom", "jt_02.rom", "jt_03.rom"})
    EXPECT_NE(out.find("-- Vandrel : " + d.path() + "/mcode/" + n + " cannot be opened"), std::string::npos)
        << n << "\n" << out;
  EXPECT_FALSE(d.exists("vandrel.ini"));
}

// The speed figure of the README: the program with its window against the bare
// engine (micro_run, as the engine benchmark runs it) on the same microprogram,
// each run three times in turn, the best time of each counted. Run with
//   test_gui --gtest_also_run_disabled_tests --gtest_filter='*Speed*'
TEST(WindowSpeed, DISABLED_TwoBillionStepsThenFatal) {
  TempDir d;
  uint64_t steps = 0;
  MicroProgram p = counted_stop_program(15259, &steps);
  ASSERT_TRUE(p.write_images(d.path()));
  d.mkdir("img");
  d.write("vandrel.ini", "Landscape = N\n");
  double best_run = 1e9, best_bare = 1e9;
  for (int i = 0; i < 3; i++) {
    auto t0 = std::chrono::steady_clock::now();
    {
      VandrelRun run(d.path());
      EXPECT_EQ(run.wait_exit(600000), 1);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best_run = std::min(best_run, s);
    // The same steps without the program around them (all but the fatal one).
    ASSERT_TRUE(p.load());
    reset_cpu(true);
    t0 = std::chrono::steady_clock::now();
    micro_run(steps - 1);
    double b = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best_bare = std::min(best_bare, b);
    std::printf("pass %d: vandrel %.2f s, bare micro_run %.2f s\n", i + 1, s, b);
  }
  std::printf("%llu steps: vandrel (window shown) %.2f s = %.1f million/s; micro_run %.2f s = "
              "%.1f million/s; the program runs at %.1f%% of the bare engine\n",
              static_cast<unsigned long long>(steps), best_run, steps / best_run / 1e6, best_bare,
              steps / best_bare / 1e6, 100.0 * best_bare / best_run);
}

} // namespace
