// Error reporting: the message-box block of a non-fatal error and the
// standard-output text and exit status of a fatal one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/shell_state.h"
#include "shell/sim_error.h"
#include "support/host_ui_double.h"
#include "support/scratch.h"

namespace {

using Lines = std::vector<std::string>;

TEST(SimErrorNonFatal, BlocksOfFiveOrSixLines) {
  struct Case { int code; const char *msg; int data; Lines want; };
  const Case cases[] = {
      {31, "Cannot open disk image", 0,
       {"", "=== Simulation error === ", "Err Code =  31", "Err Msg  : ", "Cannot open disk image"}},
      {21, "read from unassigned IO group", 4,
       {"", "=== Simulation error === ", "Err Code =  21", "Err Msg  : ",
        "read from unassigned IO group", "Err data  = 0x4"}},
      {62, "Serial IO CRC Error", 0xAB,
       {"", "=== Simulation error === ", "Err Code =  62", "Err Msg  : ", "Serial IO CRC Error",
        "Err data  = 0xab"}},
      {37, "Unknown disk write operation", 5,
       {"", "=== Simulation error === ", "Err Code =  37", "Err Msg  : ",
        "Unknown disk write operation", "Err data  = 0x5"}},
  };
  for (const Case &c : cases) {
    rec_clear();
    sim_error(c.code, c.msg, c.data, false);
    EXPECT_EQ(rec_textbox, c.want) << "code " << c.code;
  }
}

TEST(SimErrorNonFatal, MessageComposedInMsgbufSurvives) {
  // Devices compose their message in Msgbuf and pass it in.
  std::snprintf(Msgbuf, sizeof Msgbuf, "Cannot open %s\n", "floppy");
  rec_clear();
  sim_error(63, Msgbuf, 0, false);
  ASSERT_EQ(rec_textbox.size(), 5u);
  EXPECT_EQ(rec_textbox[4], "Cannot open floppy\n");
}

TEST(SimErrorNonFatal, OverlongMessageIsShortened) {
  std::string longmsg(2000, 'x');
  rec_clear();
  sim_error(35, longmsg.c_str(), 0, false);
  ASSERT_EQ(rec_textbox.size(), 5u);
  EXPECT_EQ(rec_textbox[4], std::string(511, 'x'));
}

// The fatal path runs in a child process; its standard output goes to a file
// that the parent reads afterwards.
void fatal_to_file(const std::string &out, int code, const char *msg, int data) {
  if (!std::freopen(out.c_str(), "wb", stdout)) std::_Exit(99);
  sim_error(code, msg, data, true);
}

TEST(SimErrorFatalDeathTest, PrintsCodeAndMessageAndExitsWithOne) {
  TempDir dir;
  std::string out = dir.file("stdout.txt");
  EXPECT_EXIT(fatal_to_file(out, 18, "CPU stack overflow", 18), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(out), "\nError code 18 : CPU stack overflow\n-- Vandrel : Fatal error --\n\n");
}

TEST(SimErrorFatalDeathTest, DataWordIsNotShown) {
  TempDir dir;
  std::string out = dir.file("stdout.txt");
  EXPECT_EXIT(fatal_to_file(out, 12, "Illegal bus source", 0xC), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(out), "\nError code 12 : Illegal bus source\n-- Vandrel : Fatal error --\n\n");
}

} // namespace
