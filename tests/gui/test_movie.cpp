// test_movie.cpp: raw movie frames. Each frame is the display area of memory as it
// lies there, named by a 14-bit counter; without a vid directory nothing is
// written and the run is not disturbed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "host/fs.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "support/scratch.h"

namespace {

class MovieTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::unique_ptr<ScopedChdir> cd;

  void SetUp() override {
    cd = std::make_unique<ScopedChdir>(tmp.path());
    reset_cpu(true);
    frame = 0;
  }
  void TearDown() override { frame = 0; }

  std::vector<std::string> vid_names() {
    std::vector<std::string> names;
    list_directory(tmp.file("vid").c_str(), names);
    return names;
  }
};

struct ModeCase {
  bool landscape;
  size_t bytes;
  unsigned words_per_row;
};

void PrintTo(const ModeCase &c, std::ostream *os) {
  *os << (c.landscape ? "landscape, " : "portrait, ") << c.bytes << " bytes";
}

class MovieModes : public MovieTest, public ::testing::WithParamInterface<ModeCase> {};

// The frame is the display area byte for byte: word 0x8000 at the start of a row
// lights the leftmost pixel, which is bit 0 of the row's first byte.
TEST_P(MovieModes, FramesAreTheDisplayAreaAndNumberedFromOne) {
  const ModeCase c = GetParam();
  set_display_geometry(c.landscape, true);
  tmp.mkdir("vid");
  const unsigned rows = LilDspHeight;
  write_mem(LIL_DSP_WORD, 0x8000);                                      // row 0, column 0
  write_mem(LIL_DSP_WORD + c.words_per_row * 3 + 1, 0x0001);            // row 3, column 31
  write_mem(LIL_DSP_WORD + c.words_per_row * (rows - 1) + (c.words_per_row - 1), 0x00FF);
  write_mem(LIL_DSP_WORD - 1, 0xFFFF);                                  // outside the area
  write_mem(LIL_DSP_WORD + c.words_per_row * rows, 0xFFFF);             // outside the area

  WrBmp();
  std::string f1 = tmp.read("vid/li0001.bmp");
  ASSERT_EQ(f1.size(), c.bytes);
  const size_t bpr = c.words_per_row * 2;
  EXPECT_EQ(static_cast<unsigned char>(f1[0]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(f1[1]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(f1[3 * bpr + 3]), 0x80);
  EXPECT_EQ(static_cast<unsigned char>(f1[c.bytes - 1]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(f1[c.bytes - 2]), 0x00);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(display_area()), c.bytes), f1);

  // The next refresh gives the next number, with memory as it is then.
  write_mem(LIL_DSP_WORD, 0x0000);
  WrBmp();
  std::string f2 = tmp.read("vid/li0002.bmp");
  ASSERT_EQ(f2.size(), c.bytes);
  EXPECT_EQ(static_cast<unsigned char>(f2[0]), 0x00);
  EXPECT_EQ(tmp.read("vid/li0001.bmp"), f1);
  EXPECT_EQ(vid_names().size(), 2u); // no temporary file is left beside them
}

INSTANTIATE_TEST_SUITE_P(Modes, MovieModes,
                         ::testing::Values(ModeCase{false, 81664, 44}, ModeCase{true, 56832, 48}),
                         [](const ::testing::TestParamInfo<ModeCase> &i) {
                           return std::string(i.param.landscape ? "Landscape" : "Portrait");
                         });

TEST_F(MovieTest, WithoutVidDirectoryNothingIsWrittenAndCaptureGoesOn) {
  set_display_geometry(false, true);
  for (int i = 0; i < 3; ++i) WrBmp();
  EXPECT_EQ(frame, 3);
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(tmp.path().c_str(), names));
  EXPECT_TRUE(names.empty());
  // Once the directory exists, the following frames arrive.
  tmp.mkdir("vid");
  WrBmp();
  EXPECT_EQ(tmp.read("vid/li0004.bmp").size(), 81664u);
}

TEST_F(MovieTest, CounterKeepsFourteenBitsAndAtLeastFourDigits) {
  set_display_geometry(true, false);
  tmp.mkdir("vid");
  frame = 9999;
  WrBmp();
  EXPECT_TRUE(tmp.exists("vid/li10000.bmp"));
  frame = 16383;
  WrBmp();
  EXPECT_EQ(frame, 0);
  EXPECT_TRUE(tmp.exists("vid/li0000.bmp"));
  WrBmp();
  EXPECT_TRUE(tmp.exists("vid/li0001.bmp"));
}

// A frame the disk cannot take whole is removed, not left short (a frame file
// that leads to a full device stands in for a full disk).
TEST_F(MovieTest, FrameThatCannotBeWrittenWholeIsRemoved) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  set_display_geometry(false, true);
  tmp.mkdir("vid");
  std::filesystem::create_symlink("/dev/full", tmp.file("vid/li0001.bmp"));
  WrBmp();
  EXPECT_FALSE(std::filesystem::is_symlink(tmp.file("vid/li0001.bmp")));
  EXPECT_FALSE(tmp.exists("vid/li0001.bmp"));
  WrBmp();
  EXPECT_EQ(tmp.read("vid/li0002.bmp").size(), 81664u);
}

// A restarted capture writes li0001.bmp again over the earlier one.
TEST_F(MovieTest, RestartOverwritesEarlierFrames) {
  set_display_geometry(false, true);
  tmp.mkdir("vid");
  write_mem(LIL_DSP_WORD, 0xFFFF);
  WrBmp();
  frame = 0; // what MakeMovie does
  write_mem(LIL_DSP_WORD, 0x8000);
  WrBmp();
  std::string f = tmp.read("vid/li0001.bmp");
  ASSERT_EQ(f.size(), 81664u);
  EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(f[1]), 0x00);
}

// Colours belong to the window only: the frame bytes do not change with them.
TEST_F(MovieTest, ColourSchemeDoesNotChangeTheFrame) {
  set_display_geometry(false, true);
  tmp.mkdir("vid");
  write_mem(LIL_DSP_WORD + 100, 0x1234);
  SimDspWob = false;
  BackCol = FL_WHITE;
  FrontCol = FL_BLACK;
  WrBmp();
  SimDspWob = true;
  BackCol = FL_BLACK;
  FrontCol = FL_WHITE;
  WrBmp();
  EXPECT_EQ(tmp.read("vid/li0001.bmp"), tmp.read("vid/li0002.bmp"));
  SimDspWob = false;
}

} // namespace
