// test_demo.cpp: the demo firmware as a person meets it: vandrel started in a
// copy of the build's run directory inside a private X server, keys and mouse
// through xdotool, and the display read back from screenshots. What the
// firmware draws is compared, pixel for pixel, with the same text rendered here
// from the font the build converted.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_test_env.h"
#include "pcf_font.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// The display of a screenshot: one flag per pixel, true for black.
struct Display {
  int w = 0, h = 0;
  std::vector<bool> ink;
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && ink[static_cast<size_t>(y * w + x)]; }
};

const CellFont &font() {
  static CellFont f;
  static bool loaded = false;
  if (!loaded) {
    std::string err;
    EXPECT_TRUE(read_pcf_font(VANDREL_FONT, &f, &err)) << err;
    loaded = true;
  }
  return f;
}

// Whether text (inverted: white on black) stands at pixel (x, y), cell by cell.
bool text_at(const Display &d, const std::string &text, int x, int y, bool inverse) {
  const CellFont &f = font();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    for (int r = 0; r < 16; ++r)
      for (int b = 0; b < 8; ++b)
        if (d.at(x + 8 * static_cast<int>(i) + b, y + r) != ((((f.rows[c][r] >> (7 - b)) & 1) != 0) != inverse)) return false;
  }
  return true;
}

// Where text stands on the display (characters lie on 8-pixel columns), or
// false.
bool find_text(const Display &d, const std::string &text, int *px = nullptr, int *py = nullptr, bool inverse = false) {
  for (int y = 0; y + 16 <= d.h; ++y)
    for (int x = 0; x + 8 * static_cast<int>(text.size()) <= d.w; x += 8)
      if (text_at(d, text, x, y, inverse)) {
        if (px) *px = x;
        if (py) *py = y;
        return true;
      }
  return false;
}

// The firmware's pointer: an arrow of 16 rows, bit 15 the leftmost pixel.
const unsigned kArrow[16] = {0x8000, 0xC000, 0xE000, 0xF000, 0xF800, 0xFC00, 0xFE00, 0xFF00,
                             0xF800, 0xD800, 0x8C00, 0x0C00, 0x0600, 0x0600, 0x0300, 0x0000};

bool find_arrow(const Display &d, int *px, int *py) {
  for (int y = 0; y + 16 <= d.h; ++y)
    for (int x = 0; x + 16 <= d.w; ++x) {
      bool match = true;
      for (int r = 0; r < 16 && match; ++r)
        for (int b = 0; b < 16 && match; ++b) match = d.at(x + b, y + r) == (((kArrow[r] >> (15 - b)) & 1) != 0);
      if (match) {
        *px = x;
        *py = y;
        return true;
      }
    }
  return false;
}

// A run directory for the test: the build's firmware, cartridge and floppy.
class Demo : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<VandrelRun> run;
  unsigned long win = 0;
  bool landscape = false;

  void SetUp() override {
    for (const char *sub : {"mcode", "img", "floppy"})
      fs::copy(fs::path(VANDREL_RUN_DIR) / sub, fs::path(dir.path()) / sub, fs::copy_options::recursive);
  }
  void TearDown() override {
    if (win) close_window(win);
    if (run) run->wait_exit(5000);
  }

  void start(bool land = false, const std::vector<std::string> &args = {}) {
    landscape = land;
    dir.write("vandrel.ini", std::string("Landscape = ") + (land ? "Y" : "N") + "\nFullGui = Y\n");
    run = std::make_unique<VandrelRun>(dir.path(), args);
    win = find_window("V1.30");
    ASSERT_NE(win, 0u) << run->output();
    // The keyboard focus follows the pointer: put it over the display.
    xdo("mousemove --window " + std::to_string(win) + " 200 300");
  }

  Display display() const {
    Display d;
    d.w = landscape ? 768 : 704;
    d.h = landscape ? 592 : 928;
    d.ink.assign(static_cast<size_t>(d.w * d.h), false);
    Shot s = screenshot(win);
    for (int y = 0; y < d.h; ++y)
      for (int x = 0; x < d.w; ++x) d.ink[static_cast<size_t>(y * d.w + x)] = s.black(12 + x, 18 + y);
    return d;
  }

  bool shows(const std::string &text, int timeout_ms = 10000, bool inverse = false) {
    return wait_for([&] { return find_text(display(), text, nullptr, nullptr, inverse); }, timeout_ms);
  }

  void key(const std::string &k) { xdo("key " + k); }
  // Types a line and Return, at a person's pace.
  void type_line(const std::string &text) {
    xdo("type --delay 60 '" + text + "'");
    key("Return");
  }
  void boot() {
    ASSERT_TRUE(shows("press the space bar to boot")) << run->output();
    key("space");
    ASSERT_TRUE(shows("Vandrel monitor. Type help for the commands.")) << run->output();
  }
  // Picks the first or the second item of a menu of the full GUI's menu bar
  // (the bar starts 10 pixels right of the panel; dx: the menu's title).
  void pick(int dx, int downs) {
    const int split = landscape ? 800 : 726;
    xdo("mousemove --window " + std::to_string(win) + " " + std::to_string(split + 10 + dx) + " 122 click 1");
    pause_ms(300);
    for (int i = 0; i < downs; ++i) key("Down");
    key("Return");
    pause_ms(300);
    xdo("mousemove --window " + std::to_string(win) + " 200 300");
  }
};

struct Format {
  bool landscape;
};

class BootScreen : public Demo, public ::testing::WithParamInterface<Format> {};

TEST_P(BootScreen, ShowsTheFirmwaresNameAndThePromptInTheFont) {
  start(GetParam().landscape);
  ASSERT_TRUE(shows("Vandrel Demo Firmware")) << run->output();
  Display d = display();
  int tx = 0, ty = 0, px = 0, py = 0;
  ASSERT_TRUE(find_text(d, "Vandrel Demo Firmware", &tx, &ty));
  ASSERT_TRUE(find_text(d, "press the space bar to boot", &px, &py));
  // Centred, the title above the prompt, and nothing else on the display.
  EXPECT_NEAR(tx + 8 * 21 / 2, d.w / 2, 8);
  EXPECT_NEAR(px + 8 * 27 / 2, d.w / 2, 8);
  EXPECT_LT(ty, py);
  int ink = 0, text_ink = 0;
  for (bool b : d.ink) ink += b;
  for (const char *t : {"Vandrel Demo Firmware", "press the space bar to boot"})
    for (const char *c = t; *c; ++c)
      for (int r = 0; r < 16; ++r) text_ink += __builtin_popcount(font().rows[static_cast<unsigned char>(*c)][r]);
  EXPECT_EQ(ink, text_ink);
}

INSTANTIATE_TEST_SUITE_P(Formats, BootScreen, ::testing::Values(Format{false}, Format{true}),
                         [](const ::testing::TestParamInfo<Format> &i) {
                           return std::string(i.param.landscape ? "Landscape" : "Portrait");
                         });

TEST_F(Demo, TheMonitorListsTypesAndAnswersEveryLine) {
  start();
  boot();
  type_line("dir");
  for (const char *name : {"PC.BootFile", "README.TXT", "LILITH.TXT", "RUNLOG.TXT", "PROGRAM.MOD"})
    EXPECT_TRUE(shows(name)) << name;
  type_line("type README.TXT");
  EXPECT_TRUE(shows("Welcome to the Vandrel demo cartridge."));
  type_line("type NOSUCH.TXT");
  EXPECT_TRUE(shows("no file on the cartridge named NOSUCH.TXT"));
  type_line("frobnicate now");
  EXPECT_TRUE(shows("unknown command: frobnicate (help lists the commands)"));
  type_line("cls");
  EXPECT_TRUE(wait_for([&] { return !find_text(display(), "frobnicate"); }, 10000));
  type_line("help");
  EXPECT_TRUE(shows("floppy        the files of the virtual floppy"));
}

TEST_F(Demo, FloppyListsTheVirtualFloppyDirectory) {
  fs::remove_all(fs::path(dir.path()) / "floppy");
  dir.write("floppy/ALPHA.TXT", "a");
  dir.write("floppy/BETA.DAT", "bb");
  dir.mkdir("floppy/subdir");
  start();
  boot();
  type_line("floppy");
  EXPECT_TRUE(shows("volume floppy"));
  EXPECT_TRUE(shows("  ALPHA.TXT"));
  EXPECT_TRUE(shows("  BETA.DAT"));
  EXPECT_TRUE(shows("2 files"));
}

TEST_F(Demo, TheClockCountsSecondsOnTheStatusLine) {
  start();
  boot();
  // hh:mm:ss at the right end of the status line, white on black.
  const int x = (88 - 9) * 8;
  std::string first;
  ASSERT_TRUE(wait_for(
      [&] {
        Display d = display();
        for (int s = 0; s < 60; ++s) {
          char t[16];
          std::snprintf(t, sizeof t, "00:00:%02d", s);
          if (text_at(d, t, x, 0, true)) {
            first = t;
            return true;
          }
        }
        return false;
      },
      10000));
  ASSERT_TRUE(wait_for([&] { return !text_at(display(), first, x, 0, true); }, 5000)) << "stuck at " << first;
}

TEST_F(Demo, ThePointerFollowsTheMouseAndTheButtonsShow) {
  start();
  boot();
  int x0, y0;
  ASSERT_TRUE(wait_for([&] { return find_arrow(display(), &x0, &y0); }, 10000));
  xdo("mousemove_relative -- 40 24");
  int x1 = -1, y1 = -1;
  EXPECT_TRUE(wait_for([&] { return find_arrow(display(), &x1, &y1) && (x1 != x0 || y1 != y0); }, 10000));
  EXPECT_EQ(x1, x0 + 40);
  EXPECT_EQ(y1, y0 + 24);
  EXPECT_TRUE(shows("buttons: - - -", 10000, true));
  xdo("mousedown 1");
  EXPECT_TRUE(shows("buttons: L - -", 10000, true));
  xdo("mouseup 1");
  xdo("mousedown 3");
  EXPECT_TRUE(shows("buttons: - - R", 10000, true));
  xdo("mouseup 3");
}

TEST_F(Demo, WorksInLandscape) {
  start(true);
  boot();
  type_line("dir");
  EXPECT_TRUE(shows("README.TXT"));
  EXPECT_TRUE(shows("Vandrel monitor", 10000, true));
}

TEST_F(Demo, ResetAndADisplayModeChangeBringBackTheBootScreen) {
  start();
  boot();
  pick(148, 1); // System -> Reset
  ASSERT_TRUE(shows("press the space bar to boot"));
  boot();
  pick(80, 1); // Display -> Landscape: a new window, the microcode from 0, memory kept
  landscape = true;
  win = find_window("V1.30");
  ASSERT_NE(win, 0u);
  xdo("mousemove --window " + std::to_string(win) + " 200 300");
  ASSERT_TRUE(shows("press the space bar to boot"));
  boot();
  type_line("dir");
  EXPECT_TRUE(shows("LILITH.TXT"));
}

TEST_F(Demo, LongLinesAndFullScreensStayInBounds) {
  // Typed from a command file: enough output to scroll the screen twice
  // over, then a line longer than the 120 characters a line takes.
  std::string cmd = " ";
  for (int i = 0; i < 12; ++i) cmd += "help\n";
  cmd += std::string(130, 'x') + "\ntype LILITH.TXT\n";
  dir.write("startup.cmd", cmd);
  start();
  // The unknown command's message shows exactly the 120 characters kept:
  // 71 of them on its first row, 49 on the next.
  EXPECT_TRUE(shows(std::string(49, 'x') + " (help lists the commands)", 20000));
  EXPECT_TRUE(shows("The Lilith was a personal workstation designed at ETH Zurich around 1980. Its", 20000));
  // The last prompt stands on the last text row.
  Display d = display();
  int last_y = -1;
  for (int y = 0; y + 16 <= d.h; ++y)
    if (text_at(d, "> ", 0, y, false)) last_y = y;
  EXPECT_EQ(last_y, (928 / 16 - 1) * 16);
  EXPECT_TRUE(find_text(d, "Vandrel monitor", nullptr, nullptr, true)); // the status line stayed
}

TEST_F(Demo, TheDemoCommandFileRunsTheWholeDemo) {
  fs::copy_file(fs::path(VANDREL_RUN_DIR) / "demo.cmd", fs::path(dir.path()) / "startup.cmd");
  start();
  // Its last command types LILITH.TXT, after the help, dir, README, the
  // floppy and a page of the run log, with waits between them.
  EXPECT_TRUE(shows("The Lilith was a personal workstation designed at ETH Zurich around 1980. Its", 60000));
  EXPECT_TRUE(shows("> type LILITH.TXT"));
}

// A session of the window recorded (keys and mouse from the X server, the
// host's clock), then replayed in a new window with nobody at it: the replay
// stops at the step where the recorded window was closed, on the same screen.
TEST_F(Demo, ARecordedWindowSessionReplaysToTheSamePicture) {
  start(false, {"--record", "rec.txt", "--screenshot", "a.png"});
  boot();
  type_line("dir");
  ASSERT_TRUE(shows("README.TXT"));
  xdo("mousemove_relative -- 40 24");
  xdo("mousedown 1");
  ASSERT_TRUE(shows("buttons: L - -", 10000, true));
  xdo("mouseup 1");
  type_line("help");
  pause_ms(500);
  ASSERT_TRUE(close_window(win));
  win = 0;
  ASSERT_EQ(run->wait_exit(15000), 0) << run->output();
  const std::string rec = dir.read("rec.txt");
  for (const char *kind : {" key 32\n", " mouse ", " timer\n", " end\n"})
    EXPECT_NE(rec.find(kind), std::string::npos) << kind;

  run = std::make_unique<VandrelRun>(dir.path(), std::vector<std::string>{"--replay", "rec.txt", "--screenshot", "b.png"});
  win = find_window("V1.30");
  ASSERT_NE(win, 0u) << run->output();
  ASSERT_EQ(run->wait_exit(60000), 0) << run->output();
  win = 0;
  EXPECT_NE(run->output().find("-- Vandrel : Stopped after"), std::string::npos) << run->output();
  ASSERT_TRUE(dir.exists("b.png"));
  EXPECT_EQ(dir.read("b.png"), dir.read("a.png"));
}

} // namespace
