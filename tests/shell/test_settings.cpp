// The settings file: defaults, the reader's rules, the eleven written lines and
// the keys added after them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "host/fs.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "support/scratch.h"

namespace {

const char kDefaults[] =
    "Landscape = Y\nBorder = Y\nRevVid = N\nFullGui = Y\nDskDsp = Y\nDskWrpt = N\n"
    "DskWrtBk = N\nFixLF = Y\nImage = dsk_1.img\nImagedir = img\nFloppydir = floppy\n"
    "Scale = 1\nRealSpeed = N\nIdle = Y\n";

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { set_defaults(); }

  // Reads a settings file with the given contents; returns what was printed.
  std::string read(const std::string &contents) {
    dir_.write("vandrel.ini", contents);
    testing::internal::CaptureStdout();
    read_setup_file(dir_.file("vandrel.ini").c_str());
    return testing::internal::GetCapturedStdout();
  }

  std::string written() {
    EXPECT_TRUE(write_setup_file(dir_.file("out.ini").c_str()));
    return dir_.read("out.ini");
  }

  TempDir dir_;
};

TEST_F(Settings, DefaultsWriteTheElevenLinesThenTheAddedOnes) {
  SimMakeMovie = 1;
  set_defaults();
  EXPECT_EQ(SimMakeMovie, 0);
  EXPECT_EQ(written(), kDefaults);
}

// "RealSpeed" came later: an old file without it keeps it off; a file with it
// turns it on and keeps the eleven original lines as they were.
TEST_F(Settings, RealSpeedIsAnAddedSetting) {
  SimRealSpeed = true;
  set_defaults();
  EXPECT_FALSE(SimRealSpeed);
  EXPECT_EQ(read("Landscape = N\nFloppydir = floppy\n"), "");
  EXPECT_FALSE(SimRealSpeed);
  EXPECT_EQ(read("RealSpeed = Y\n"), "");
  EXPECT_TRUE(SimRealSpeed);
  std::string want = kDefaults;
  want.replace(want.find("Landscape = Y"), 13, "Landscape = N");
  want.replace(want.find("RealSpeed = N"), 13, "RealSpeed = Y");
  EXPECT_EQ(written(), want);
}

// "Idle" came later still and is on by default: an older file keeps it on.
TEST_F(Settings, IdleIsAnAddedSettingOnByDefault) {
  SimIdle = false;
  set_defaults();
  EXPECT_TRUE(SimIdle);
  EXPECT_EQ(read("Border = Y\n"), "");
  EXPECT_TRUE(SimIdle);
  EXPECT_EQ(read("Idle = N\n"), "");
  EXPECT_FALSE(SimIdle);
  std::string want = kDefaults;
  want.replace(want.find("Idle = Y"), 8, "Idle = N");
  EXPECT_EQ(written(), want);
}

TEST_F(Settings, OneLineOverlaysOnlyItsSetting) {
  EXPECT_EQ(read("RevVid = Y\n"), "");
  std::string want = kDefaults;
  want.replace(want.find("RevVid = N"), 10, "RevVid = Y");
  EXPECT_EQ(written(), want);
}

TEST_F(Settings, FlagValuesAndKeys) {
  struct Case { const char *line; bool *flag; bool want; };
  const Case cases[] = {
      {"Landscape = y\n", &SimDspLsc, false},  // only an upper-case Y sets a flag
      {"Landscape = N\n", &SimDspLsc, false},
      {"Landscape = 1\n", &SimDspLsc, false},
      {"landscape = N\n", &SimDspLsc, true},   // keys are case-sensitive
      {"RevVid = Yes\n", &SimDspWob, true},
      {"DskWrtBk = Y\r\n", &SimDskWrtBk, true}, // a file edited on Windows
      {"FixLF = N\n", &ImgFixLF, false},
      {"DskWrpt = Y\n", &SimDskWrpt, true},
      {"Border = N\n", &SimDspBrdr, false},
      {"FullGui = N\n", &SimFullGui, false},
      {"DskDsp = N\n", &SimShowDisk, false},
  };
  for (const Case &c : cases) {
    set_defaults();
    read(c.line);
    EXPECT_EQ(*c.flag, c.want) << c.line;
  }
}

// "Scale" came after the first eleven: a file without it keeps 1x, only the
// value 2 doubles the display, and it is written back after the eleven.
TEST_F(Settings, ScaleIsOneOrTwoAndOlderFilesLoad) {
  const struct { const char *contents; int want; } cases[] = {
      {"Scale = 2\n", 2},
      {"Scale = 1\n", 1},
      {"Scale = 3\n", 1},
      {"Scale = 2x\n", 1},
      {"scale = 2\n", 1},
      {"Scale = 2\nScale = 1\n", 1},
      {"Landscape = N\nBorder = Y\nRevVid = N\nFullGui = Y\nDskDsp = Y\nDskWrpt = N\n"
       "DskWrtBk = N\nFixLF = Y\nImage = dsk_1.img\nImagedir = img\nFloppydir = floppy\n", 1},
  };
  for (const auto &c : cases) {
    set_defaults();
    SimDspScale = 2;
    set_defaults();
    read(c.contents);
    EXPECT_EQ(SimDspScale, c.want) << c.contents;
  }
  set_defaults();
  read("Scale = 2\n");
  std::string want = kDefaults;
  want.replace(want.find("Scale = 1"), 9, "Scale = 2");
  EXPECT_EQ(written(), want);
}

TEST_F(Settings, NamesWholeKeysAndLastLineWins) {
  read("Image = dsk_2.img\nImagedir = disks\nImage = dsk_3.img\nUnknown = 7\n\n\n");
  EXPECT_STREQ(SimDskImg, "dsk_3.img");
  EXPECT_STREQ(SimDir, "disks");
  EXPECT_STREQ(SimFloppy, "floppy");

  set_defaults();
  read("Imag = x.img\nImagedirs = elsewhere\n");  // neither a prefix nor an extension matches
  EXPECT_STREQ(SimDskImg, "dsk_1.img");
  EXPECT_STREQ(SimDir, "img");
}

TEST_F(Settings, EmptyOrBlankFileWarnsAndKeepsDefaults) {
  for (const char *contents : {"", "   \n\t\n\n"}) {
    set_defaults();
    EXPECT_EQ(read(contents), "-- Vandrel : Cannot read setup file --\n\n");
    EXPECT_EQ(written(), kDefaults);
  }
}

TEST_F(Settings, MissingFileKeepsDefaultsSilently) {
  testing::internal::CaptureStdout();
  read_setup_file(dir_.file("absent.ini").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(written(), kDefaults);
}

TEST_F(Settings, LongDirectoryWithBlanksReadsBackUnchanged) {
  // The directory choosers store paths of up to 511 characters, blanks included.
  std::string dir = "/home/user/My Lilith Disks/";
  while (dir.size() < 511) dir += "d";
  std::snprintf(SimDir, SIM_NAME_LEN, "%s", dir.c_str());
  std::snprintf(SimFloppy, SIM_NAME_LEN, "%s", "/tmp/floppy with  two blanks");
  std::string file = written();

  set_defaults();
  read(file);
  EXPECT_EQ(std::string(SimDir), dir);
  EXPECT_STREQ(SimFloppy, "/tmp/floppy with  two blanks");
  EXPECT_EQ(written(), file);
}

// A file edited on Windows ends its lines with CR LF, and an editor may leave
// blanks after a value: neither belongs to the value; blanks inside it do.
TEST_F(Settings, TrailingBlanksAndCarriageReturnAreNotPartOfTheValue) {
  read("Image = x.img\r\nImagedir = my disks \t \r\nRevVid = Y\r\nFloppydir = fl \r");
  EXPECT_STREQ(SimDskImg, "x.img");
  EXPECT_STREQ(SimDir, "my disks");
  EXPECT_TRUE(SimDspWob);
  EXPECT_STREQ(SimFloppy, "fl") << "the last line, without a line end";
}

// A value fills a name buffer with its terminator at most (511 characters);
// a longer one is ignored, not cut.
TEST_F(Settings, OverlongValueIsIgnoredNotCut) {
  for (size_t n : {size_t{SIM_NAME_LEN - 1}, size_t{SIM_NAME_LEN}, size_t{600}}) {
    SCOPED_TRACE(n);
    set_defaults();
    const std::string value(n, 'a');
    read("Imagedir = " + value + "\nImage = ok.img\n");
    EXPECT_EQ(std::string(SimDir), n < size_t{SIM_NAME_LEN} ? value : "img");
    EXPECT_STREQ(SimDskImg, "ok.img");
  }
}

// A line longer than the reader's buffer is refused whole: cut at the buffer,
// "Image = cut.img" followed by blanks would read as the value "cut.img".
TEST_F(Settings, OverlongLineIsRefusedWhole) {
  const std::string blanks(5000, ' ');
  const struct {
    std::string line;
  } cases[] = {
      {"Image = cut.img" + blanks + "rest-of-the-value\n"},
      {"Image = cut.img" + blanks + "\n"},
      {"RevVid = Y" + blanks + "x\n"},
  };
  for (const auto &c : cases) {
    set_defaults();
    read(c.line + "Floppydir = next-line\n");
    EXPECT_STREQ(SimDskImg, "dsk_1.img");
    EXPECT_FALSE(SimDspWob);
    EXPECT_STREQ(SimFloppy, "next-line") << "the line after it still counts";
  }
  // The same without a line end after it, at the end of the file.
  set_defaults();
  read("Image = cut.img" + blanks + "tail");
  EXPECT_STREQ(SimDskImg, "dsk_1.img");
}

TEST_F(Settings, MalformedLinesChangeNothingOutsideTheTable) {
  read("Landscape N\n= Y\nImage\nImage =\n=\nBorder == N\n");
  EXPECT_EQ(written(), std::string(kDefaults).replace(std::string(kDefaults).find("Border = Y"), 10,
                                                       "Border = N"));
}

TEST_F(Settings, BinaryGarbageIsHarmless) {
  std::mt19937 rng(1234);
  std::string junk(200000, '\0');
  for (char &c : junk) c = static_cast<char>(rng());
  // Settings must stay well-formed: flags 0/1, names terminated within their buffers.
  read(junk);
  for (const char *name : {SimDskImg, SimDir, SimFloppy}) EXPECT_LT(std::strlen(name), size_t(SIM_NAME_LEN));
  // And a valid line after the garbage still counts.
  read(junk + "\nImage = after.img\n");
  EXPECT_STREQ(SimDskImg, "after.img");
}

TEST_F(Settings, WriteGoesThroughATemporaryFile) {
  dir_.write("vandrel.ini", "old contents\n");
  ASSERT_TRUE(write_setup_file(dir_.file("vandrel.ini").c_str()));
  EXPECT_EQ(dir_.read("vandrel.ini"), kDefaults);
  // Only the settings file is left behind.
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir_.path().c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"vandrel.ini"});
}

TEST_F(Settings, UnwritableTargetKeepsTheOldFile) {
  // A directory in the way cannot be replaced by the new file.
  dir_.mkdir("vandrel.ini/inner");
  EXPECT_FALSE(write_setup_file(dir_.file("vandrel.ini").c_str()));
  EXPECT_TRUE(dir_.exists("vandrel.ini/inner"));
  EXPECT_FALSE(write_setup_file(dir_.file("no/such/dir/vandrel.ini").c_str()));
}

TEST(Cyn, Letters) {
  EXPECT_EQ(cyn(true), 'Y');
  EXPECT_EQ(cyn(false), 'N');
}

} // namespace
