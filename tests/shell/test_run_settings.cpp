// The settings of one run: --set overrides that are never written back, a
// file that is not read (--no-settings) or not written (a headless run).
#include <gtest/gtest.h>

#include <string>

#include "shell/run_settings.h"
#include "shell/settings.h"
#include "support/scratch.h"

namespace {

// Checks how load_settings and save_settings obey the global run_settings, and that set_setting
// and get_setting agree on each key. The fixture keeps the file in a scratch directory and resets
// run_settings after each test, so one test's overrides or flags can't reach the next.
class RunSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { run_settings = RunSettings(); }
  std::string path() { return dir_.file("vandrel.ini"); }
  TempDir dir_;
};

TEST_F(RunSettingsTest, AnOverrideHoldsForTheRunAndIsNotWritten) {
  dir_.write("vandrel.ini", "RevVid = Y\nImagedir = my disks\n");
  run_settings.overrides = {{"RevVid", "N"}, {"Imagedir", "other"}, {"Scale", "2"}, {"Scale", "1"}};
  load_settings(path().c_str());
  EXPECT_FALSE(SimDspWob);
  EXPECT_STREQ(SimDir, "other");
  EXPECT_EQ(SimDspScale, 1) << "the last of a key holds";
  // The menu changed the scale meanwhile: that change is the user's and is kept.
  SimDspScale = 2;
  // Scale now differs from its override of 1, so 2 is written; RevVid and Imagedir still equal
  // theirs, so the file's own values stay.
  ASSERT_TRUE(save_settings(path().c_str()));
  const std::string file = dir_.read("vandrel.ini");
  EXPECT_NE(file.find("RevVid = Y\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Imagedir = my disks\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Scale = 2\n"), std::string::npos) << file;
  // The run itself still has its overrides after the write.
  EXPECT_FALSE(SimDspWob);
  EXPECT_STREQ(SimDir, "other");
}

TEST_F(RunSettingsTest, NoFileReadOrNoneWritten) {
  dir_.write("vandrel.ini", "RevVid = Y\n");
  run_settings.read_file = false;
  load_settings(path().c_str());
  EXPECT_FALSE(SimDspWob) << "the default";
  run_settings.read_file = true;
  run_settings.write_file = false;
  load_settings(path().c_str());
  EXPECT_TRUE(SimDspWob);
  // Gives the save a changed setting to write; it must still report success and leave the file
  // alone.
  SimDspLsc = false;
  EXPECT_TRUE(save_settings(path().c_str()));
  EXPECT_EQ(dir_.read("vandrel.ini"), "RevVid = Y\n");
}

TEST(SetSetting, EveryKeyReadsBackWhatItWasGiven) {
  set_defaults();
  std::string why, value;
  // N, Y, N flips each flag both ways whatever its default, so a set that did nothing would show.
  for (const char *flag : {"Landscape", "Border", "RevVid", "FullGui", "DskDsp", "DskWrpt", "DskWrtBk", "FixLF",
                           "RealSpeed"})
    for (const char *v : {"N", "Y", "N"}) {
      ASSERT_TRUE(set_setting(flag, v, why)) << flag << why;
      ASSERT_TRUE(get_setting(flag, value));
      EXPECT_EQ(value, v) << flag;
    }
  for (const char *name : {"Image", "Imagedir", "Floppydir"}) {
    ASSERT_TRUE(set_setting(name, "a b/c.img", why)) << name;
    ASSERT_TRUE(get_setting(name, value));
    EXPECT_EQ(value, "a b/c.img");
    EXPECT_FALSE(set_setting(name, " a", why));
    // SIM_NAME_LEN characters leave no room for the terminating null.
    EXPECT_FALSE(set_setting(name, std::string(SIM_NAME_LEN, 'x'), why));
    // A line break inside a name would add a second setting line to the file.
    EXPECT_FALSE(set_setting(name, "a\nRevVid = Y", why));
  }
  // Lower-case y is refused here, while the file reader takes it as off.
  EXPECT_FALSE(set_setting("Landscape", "y", why));
  EXPECT_FALSE(set_setting("Nothing", "Y", why));
  EXPECT_FALSE(get_setting("Nothing", value));
  // The settings are globals, and this test has no fixture to restore them.
  set_defaults();
}

} // namespace
