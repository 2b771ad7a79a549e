// display_format.h: where the Lilith's one-bit display lies in main memory and
// its size in the two formats. mem keeps every word bit-reversed, so the area,
// read as bytes in the host's (little-endian) order, is an XBM image: rows top
// first, the least significant bit of each byte its leftmost pixel, 1 = ink.
#pragma once

#include <cstdint>

constexpr uint32_t DSP_AREA_WORD = 0x10008; // first word of the display area

struct DisplayFormat {
  int width;  // pixels
  int height; // pixels (rows)
};
constexpr DisplayFormat DSP_PORTRAIT = {704, 928};
constexpr DisplayFormat DSP_LANDSCAPE = {768, 592};
constexpr DisplayFormat display_format(bool landscape) {
  return landscape ? DSP_LANDSCAPE : DSP_PORTRAIT;
}
