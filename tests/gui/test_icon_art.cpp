// test_icon_art.cpp: Vandrel's icon (gui/icon/icon_art.cpp) as drawn at every
// installed size: the same 16 x 16 picture scaled, with hard edges (each
// pixel opaque or fully transparent) and nothing outside the shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/icon/icon_art.h"

namespace {

// The picture on its 16 x 16 grid: '.' transparent, C the case, the stand and
// its foot, B the bevel, S the screen, L the bold L, T the line of text, R the
// cursor.
const char *const picture[16] = {
    ".CCCCCCCCCCCCCC.", ".CBBBBBBBBBBBBC.", ".CBSSSSSSSSSSBC.", ".CBSLLSSTTTTSBC.",
    ".CBSLLSSSSSSSBC.", ".CBSLLSSSSSSSBC.", ".CBSLLSSSSSSSBC.", ".CBSLLLLLSRRSBC.",
    ".CBSLLLLLSRRSBC.", ".CBSSSSSSSSSSBC.", ".CBBBBBBBBBBBBC.", ".CCCCCCCCCCCCCC.",
    "......CCCC......", "......CCCC......", "...CCCCCCCCCC...", "...CCCCCCCCCC...",
};

// RGBA of a cell of the picture.
uint32_t colour(char c) {
  switch (c) {
  case 'C': return 0x1c222aff;
  case 'B': return 0x3a4654ff;
  case 'S': return 0xf4f4ecff;
  case 'L': return 0x101010ff;
  case 'T': return 0x5a6a7aff;
  case 'R': return 0xd03030ff;
  default: return 0; // transparent, and black
  }
}

std::vector<unsigned char> icon(int size) {
  std::vector<unsigned char> rgba(static_cast<size_t>(size) * size * 4 + 4, 0xAB); // one byte past: untouched
  draw_icon(size, rgba.data());
  return rgba;
}

uint32_t pixel(const std::vector<unsigned char> &rgba, int size, int x, int y) {
  const unsigned char *p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

TEST(IconArt, EverySizeIsTheSamePicture) {
  for (int size : ICON_SIZES) {
    SCOPED_TRACE(size);
    const std::vector<unsigned char> rgba = icon(size);
    // The middle pixel of every cell of the grid.
    for (int row = 0; row < 16; ++row)
      for (int col = 0; col < 16; ++col) {
        const int x = (2 * col + 1) * size / 32, y = (2 * row + 1) * size / 32;
        ASSERT_EQ(pixel(rgba, size, x, y), colour(picture[row][col])) << "cell " << col << "," << row;
      }
    // Hard edges: each pixel is opaque or transparent black.
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const uint32_t p = pixel(rgba, size, x, y);
        ASSERT_TRUE((p & 0xff) == 0xff || p == 0) << x << "," << y;
      }
    // The case starts at the top row and the foot ends on the bottom one;
    // the outer columns stay clear.
    EXPECT_EQ(pixel(rgba, size, size / 2, 0), colour('C'));
    EXPECT_EQ(pixel(rgba, size, size / 2, size - 1), colour('C'));
    for (int y = 0; y < size; ++y) {
      ASSERT_EQ(pixel(rgba, size, 0, y), 0u) << y;
      ASSERT_EQ(pixel(rgba, size, size - 1, y), 0u) << y;
    }
    EXPECT_EQ(rgba.back(), 0xAB) << "nothing drawn past the last pixel";
  }
}

// At 16 px each cell is one pixel: the icon is the picture exactly.
TEST(IconArt, SixteenPixelsAreThePicture) {
  const std::vector<unsigned char> rgba = icon(16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(pixel(rgba, 16, x, y), colour(picture[y][x])) << x << "," << y;
}

} // namespace
