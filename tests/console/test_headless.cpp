// test_headless.cpp: vandrel without a window: the options, the summary line,
// keyboard input, the deterministic timer and the screenshot.
#include <gtest/gtest.h>

#include <string>

#include "console_test.h"
#include "support/scratch.h"

namespace {

TEST(Headless, DeterministicRunGivesTheSameOutputTwice) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  std::string out1, out2, err;
  const std::vector<std::string> args = {"--headless", "--deterministic", "--steps", "1000000"};
  ASSERT_EQ(run_vandrel(d.path(), args, "", &out1, &err), 0) << out1 << err;
  ASSERT_EQ(run_vandrel(d.path(), args, "", &out2, &err), 0) << out2 << err;
  EXPECT_EQ(out1, out2);
  std::printf("%s\n", out1.c_str());
}

} // namespace
