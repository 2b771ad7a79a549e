// The window functions' table: what is left empty gets the console versions,
// so a run without a window (vandrel-img, a headless program) needs none.
#include <gtest/gtest.h>

#include <string>

#include "shell/host_ui.h"
#include "support/host_ui_double.h"

namespace {

// Installs window function tables, calls through them and checks what reaches stdout, stderr or
// the recorded log. The table is shared by the whole process, so each test puts the recording one
// back before its checks.
TEST(HostUi, EmptyEntriesGetTheConsoleVersions) {
  HostUi only_log{};
  only_log.logger = [](const char *msg) { rec_log.emplace_back(msg); };
  install_host_ui(only_log);
  rec_clear();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  TextBoxMsg("a message line");
  logger("@f@bkept by the installed logger");
  TextBoxReset();
  // From here on the calls must do nothing visible: out is expected to be empty.
  ShowDisk(1, 2, 3);
  host_ui.show_disk_online(false);
  host_ui.setup_screen(true);
  host_ui.update_disp();
  host_ui.wr_bmp();
  host_ui.show_speed(1, 2);
  host_ui.terminate_screen();
  // The defaults that return something: 1 keeps the machine running, and null from the choosers
  // means nothing was chosen.
  int shown = host_ui.check_event();
  char *dir = host_ui.dir_chooser("Select", ".", 0);
  char *file = host_ui.file_chooser("Select", "*.img", "*.img", 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  install_recording_ui();
  EXPECT_EQ(err, "a message line\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(rec_log, std::vector<std::string>{"@f@bkept by the installed logger"});
  EXPECT_EQ(shown, 1) << "no window to close: the machine runs on";
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(file, nullptr);
}

TEST(HostUi, ConsoleLogLinesLoseTheirFormatCodes) {
  install_host_ui(console_host_ui());
  testing::internal::CaptureStdout();
  logger("@f@bCannot write file : x");
  // "@." ends the format codes, so the "@" of "@plain" is kept; "@@" stands for one "@".
  logger("@C4@.@plain");
  logger("@@ at the start");
  std::string out = testing::internal::GetCapturedStdout();
  install_recording_ui();
  EXPECT_EQ(out, "Cannot write file : x\n@plain\n@ at the start\n");
}

} // namespace
