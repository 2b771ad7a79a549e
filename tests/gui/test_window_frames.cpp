// test_window_frames.cpp: the panel's frames and their labels after a menu has
// been open over them, in the program itself in a private X server: the same
// pixels before the menu opens and after it closes, at either scale.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/x.H>

#include <string>

#include "gui/fltk_cde.h"
#include "gui_test_env.h"
#include "lilith_programs.h"
#include "support/scratch.h"

namespace {

// The middle of a menu title of the full GUI's bar at (bar_x, bar_y).
void title_at(int bar_x, int bar_y, const std::string &title, int *x, int *y) {
  fl_open_display();
  Fl_Menu_Bar bar(bar_x, bar_y, 310, 24);
  build_menu(&bar, nullptr);
  fit_menu_titles(&bar);
  int left = bar_x + 6;
  for (const Fl_Menu_Item *m = bar.menu(); m->text; m = m->next()) {
    const int w = m->measure(nullptr, &bar) + 16;
    if (title == m->text) {
      *x = left + w / 2;
      *y = bar_y + 12;
      return;
    }
    left += w;
  }
  ADD_FAILURE() << "no title " << title;
}

// The rows and columns the panel's three frames and their labels take, and the
// logo: nothing in them changes while the machine runs.
bool same_frames(const Shot &a, const Shot &b, int split, int txt_h, std::string *where) {
  auto differs = [&](int x, int y) {
    if (a.pixel(x, y) == b.pixel(x, y)) return false;
    *where = std::to_string(x) + "," + std::to_string(y);
    return true;
  };
  const int tops[] = {152, 254, 318};
  const int bottoms[] = {152 + 80, 254 + 42, 318 + txt_h + 12};
  for (int f = 0; f < 3; f++) {
    for (int y = tops[f] - 12; y <= tops[f] + 5; y++) // the label and the top line
      for (int x = split + 2; x <= split + 318; x++)
        if (differs(x, y)) return false;
    for (int y = tops[f]; y <= bottoms[f]; y++) // the sides
      for (int x : {split + 3, split + 4, split + 5, split + 315, split + 316, split + 317})
        if (differs(x, y)) return false;
    for (int x = split + 2; x <= split + 318; x++)
      if (differs(x, bottoms[f])) return false;
  }
  for (int y = 6; y < 106; y++) // the logo
    for (int x = split; x < split + 320; x++)
      if (differs(x, y)) return false;
  return true;
}

class FramesAfterAMenu : public ::testing::TestWithParam<int> {};

TEST_P(FramesAfterAMenu, AreTheSamePixelsAsBefore) {
  const int scale = GetParam();
  TempDir d;
  ASSERT_TRUE(window_test_program(true).write_images(d.path()));
  d.mkdir("img");
  d.write("vandrel.ini", "Landscape = Y\nBorder = Y\nFullGui = Y\nScale = " + std::to_string(scale) + "\n");
  VandrelRun run(d.path());
  const unsigned long win = find_window("V1.30");
  ASSERT_NE(win, 0u) << run.output();
  const int split = scale * 768 + 32;
  const int txt_h = 290 + (scale - 1) * 592;
  const unsigned blue = 0x0000FF;
  Shot before;
  ASSERT_TRUE(wait_for(
      [&] {
        before = screenshot(win);
        return before.ok() && before.pixel(split + 4, 318 + 40) == blue;
      },
      10000));
  pause_ms(300);
  before = screenshot(win);
  for (const char *title : {"Disk", "Display", "System", "Image"}) {
    SCOPED_TRACE(title);
    int x = 0, y = 0;
    title_at(split + 10, 110, title, &x, &y);
    xdo("mousemove --window " + std::to_string(win) + " " + std::to_string(x) + " " + std::to_string(y) +
        " click 1");
    pause_ms(400);
    Shot open = screenshot(win);
    xdo("key Escape");
    pause_ms(400);
    Shot after = screenshot(win);
    ASSERT_TRUE(open.ok() && after.ok());
    std::string where;
    EXPECT_TRUE(same_frames(before, after, split, txt_h, &where)) << "first difference at " << where;
  }
  close_window(win);
  EXPECT_EQ(run.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, FramesAfterAMenu, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &i) { return std::to_string(i.param) + "x"; });

// --set in the window: the run shows the overridden setting (white on black),
// and closing the window writes the file without it; --no-settings neither
// reads nor writes the file.
TEST(WindowSettings, SetHoldsForTheRunAndIsNotWritten) {
  TempDir d;
  ASSERT_TRUE(window_test_program(true).write_images(d.path()));
  d.mkdir("img");
  d.write("vandrel.ini", "RevVid = N\nBorder = N\n");
  {
    VandrelRun run(d.path(), {"--set", "RevVid=Y", "--set", "Border=Y"});
    const unsigned long win = find_window("V1.30");
    ASSERT_NE(win, 0u) << run.output();
    Shot s;
    // The display's background, away from the test pattern: black.
    EXPECT_TRUE(wait_for(
        [&] {
          s = screenshot(win);
          return s.ok() && s.black(12 + 400, 18 + 300);
        },
        10000));
    EXPECT_EQ(s.pixel(768 + 32 + 4, 318 + 40), 0x0000FFu) << "the frames, from --set Border=Y";
    close_window(win);
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
  }
  const std::string ini = d.read("vandrel.ini");
  EXPECT_NE(ini.find("RevVid = N\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Border = N\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("RealSpeed = N\n"), std::string::npos) << "written whole: " << ini;

  d.write("vandrel.ini", "RevVid = Y\n");
  {
    VandrelRun run(d.path(), {"--no-settings"});
    const unsigned long win = find_window("V1.30");
    ASSERT_NE(win, 0u) << run.output();
    Shot s;
    EXPECT_TRUE(wait_for(
        [&] {
          s = screenshot(win);
          return s.ok() && s.white(12 + 400, 18 + 300);
        },
        10000)) << "the default colours";
    close_window(win);
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
  }
  EXPECT_EQ(d.read("vandrel.ini"), "RevVid = Y\n");
}

} // namespace
