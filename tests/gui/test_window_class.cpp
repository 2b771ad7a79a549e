// test_window_class.cpp: the window's WM_CLASS, by which desktops group and
// label it and match it to the desktop entry (StartupWMClass=Vandrel), and
// its icon.
#include <gtest/gtest.h>

#include <string>

#include "gui_test_env.h"
#include "lilith_programs.h"
#include "support/scratch.h"

namespace {

TEST(WindowClass, IsVandrelInClassAndName) {
  TempDir d;
  ASSERT_TRUE(window_test_program(false).write_images(d.path()));
  d.mkdir("img");
  VandrelRun run(d.path());
  unsigned long win = find_window("V1.30");
  ASSERT_NE(win, 0u) << run.output();
  int status = -1;
  std::string prop = run_cmd("xprop -id " + std::to_string(win) + " WM_CLASS", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(prop, "WM_CLASS(STRING) = \"Vandrel\", \"Vandrel\"\n");
  // The window carries Vandrel's icon in the sizes a window manager, a task
  // bar and a switcher pick from.
  std::string icon = run_cmd("xprop -id " + std::to_string(win) + " _NET_WM_ICON", &status);
  EXPECT_EQ(status, 0);
  for (const char *size : {"16 x 16", "24 x 24", "32 x 32", "48 x 48", "64 x 64", "128 x 128"})
    EXPECT_NE(icon.find(std::string("Icon (") + size + "):"), std::string::npos) << size << "\n" << icon.substr(0, 200);
  ASSERT_TRUE(close_window(win));
  EXPECT_EQ(run.wait_exit(), 0) << run.output();
}

} // namespace
