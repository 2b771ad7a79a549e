// test_menu_console.cpp: the System menu's items for the console's features:
// Real speed (a setting with its mark), Screenshot (numbered PNG files of the
// display area) and Console (a stop request, refused without a terminal).
#include <gtest/gtest.h>

#include <FL/Fl.H>

#include <cstring>
#include <memory>
#include <string>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "io/io_MD120.h"
#include "shell/history.h"
#include "shell/loops.h"
#include "shell/run_control.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "support/png_read.h"
#include "support/scratch.h"

namespace {

class ConsoleMenu : public ::testing::Test {
 protected:
  TempDir tmp;
  std::unique_ptr<ScopedChdir> cd;
  void SetUp() override {
    cd = std::make_unique<ScopedChdir>(tmp.path());
    set_defaults();
    SimDspLsc = false;
    tmp.mkdir("img");
    clear_stop_request();
  }
  void TearDown() override {
    if (wdw != nullptr) terminate_screen();
    set_console_usable(false);
    clear_stop_request();
  }
  void pick(const char *path) {
    const Fl_Menu_Item *it = menu->find_item(path);
    ASSERT_NE(it, nullptr) << path;
    menu->picked(it);
  }
};

TEST_F(ConsoleMenu, RealSpeedIsASettingWithItsMark) {
  SimRealSpeed = true;
  setup_screen(false);
  EXPECT_NE(menu->find_item("System/Real speed")->value(), 0);
  pick("System/Real speed");
  EXPECT_FALSE(SimRealSpeed);
  terminate_screen();
  setup_screen(false);
  EXPECT_EQ(menu->find_item("System/Real speed")->value(), 0);
  pick("System/Real speed");
  EXPECT_TRUE(SimRealSpeed);
}

// System -> Pause is a check item over the pause; the title and the speed
// fields show why the machine stands, and lose it when it runs again.
TEST_F(ConsoleMenu, PauseIsACheckItemAndTheWindowShowsTheStop) {
  SimFullGui = true;
  set_machine_paused(false);
  setup_screen(false);
  pick("System/Pause");
  EXPECT_TRUE(machine_paused());
  EXPECT_NE(menu->find_item("System/Pause")->value(), 0);
  show_stopped("paused");
  EXPECT_NE(std::string(wdw->label()).find(") - paused"), std::string::npos) << wdw->label();
  EXPECT_STREQ(ucmips->value(), " paused");
  EXPECT_STREQ(mcmips->value(), " paused");
  show_stopped("at the console");
  EXPECT_NE(std::string(wdw->label()).find(") - at the console"), std::string::npos) << wdw->label();
  EXPECT_STREQ(ucmips->value(), " console");
  show_stopped(nullptr);
  EXPECT_EQ(std::string(wdw->label()).find(" - "), std::string::npos) << wdw->label();
  EXPECT_STREQ(ucmips->value(), "");
  pick("System/Pause");
  EXPECT_FALSE(machine_paused());
  EXPECT_EQ(menu->find_item("System/Pause")->value(), 0);
}

class ScreenshotMenu : public ConsoleMenu, public ::testing::WithParamInterface<bool> {};

// The display area of memory, pixel for pixel, in numbered files.
TEST_P(ScreenshotMenu, WritesNumberedPngsOfTheDisplayArea) {
  const bool landscape = GetParam();
  SimDspLsc = landscape;
  const int w = landscape ? 768 : 704, h = landscape ? 592 : 928;
  std::memset(mem, 0, sizeof mem);
  write_mem(LIL_DSP_WORD, 0x8001);                       // pixels 0 and 15 of row 0
  write_mem(LIL_DSP_WORD + (w / 16) * (h - 1) + w / 16 - 1, 0x0001); // the last pixel
  write_mem(LIL_DSP_WORD + (w / 16) * (h - 1) + w / 16, 0xFFFF);     // beyond the area
  setup_screen(landscape);
  pick("System/Screenshot");
  tmp.write("vandrel_0002.png", "taken"); // a name in use is skipped
  pick("System/Screenshot");
  GreyImage a = read_grey_png(tmp.file("vandrel_0001.png"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.bit_depth, 1);
  EXPECT_EQ(a.color_type, 0); // greyscale
  ASSERT_EQ(a.width, w);
  ASSERT_EQ(a.height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned word = read_mem(LIL_DSP_WORD + static_cast<unsigned>(y * (w / 16) + x / 16));
      bool ink = (word >> (15 - x % 16)) & 1;
      ASSERT_EQ(a.at(x, y), ink ? 0 : 255) << x << "," << y;
    }
  EXPECT_EQ(tmp.read("vandrel_0002.png"), "taken");
  GreyImage b = read_grey_png(tmp.file("vandrel_0003.png"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.grey, a.grey);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenshotMenu, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "Landscape" : "Portrait");
                         });

TEST_F(ConsoleMenu, ConsoleAsksForAStopOnlyWhenTheConsoleCanBeUsed) {
  setup_screen(false);
  set_console_usable(false);
  pick("System/Console");
  EXPECT_FALSE(stop_requested());
  ASSERT_GE(browser->size(), 1);
  EXPECT_EQ(last_message(browser),
               "@fThe console needs a terminal: start vandrel from one, or with --console.");
  set_console_usable(true);
  pick("System/Console");
  EXPECT_TRUE(stop_requested());
}

// System -> Rewind goes 5 s of machine time back in the history, or as far as
// it reaches, and says so in the message box; with the history off it says that.
TEST_F(ConsoleMenu, RewindGoesBackInTheHistory) {
  setup_screen(false);
  history_install();
  std::string why;
  ASSERT_TRUE(history_enable(false, why));
  pick("System/Rewind");
  EXPECT_EQ(last_message(browser), "@fRewind: the history is off.");
  ASSERT_TRUE(history_enable(true, why)) << why;
  const uint64_t start = total_steps();
  run_machine(4000000); // 0.6 s of machine time
  testing::internal::CaptureStdout();
  pick("System/Rewind");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(total_steps(), start);
  EXPECT_EQ(last_message(browser),
            "@fRewound 0.6 s to step " + std::to_string(start) + " (as far as the history reaches).");
  pick("System/Rewind");
  EXPECT_EQ(last_message(browser), "@fRewind: the history holds nothing before now.");
  ASSERT_TRUE(history_enable(false, why));
}

} // namespace
