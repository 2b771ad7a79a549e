// screenshot.h: the Lilith's display as a PNG file (libpng), one bit per
// pixel, greyscale: the display area only, in the colours it is shown in.
#pragma once

#include <string>

// Writes the display image area (XBM layout: rows of width/8 bytes, least
// significant bit leftmost, 1 = ink) as a one-bit greyscale PNG of width x
// height pixels to path, through a temporary file. Ink is black, paper white;
// white_on_black swaps them, as the window does. On failure error tells why
// and path is as it was.
bool write_display_png(const char *path, const unsigned char *area, int width, int height,
                       bool white_on_black, std::string &error);

// The first of "vandrel_0001.png", "vandrel_0002.png", ... in dir that does
// not exist yet ("" when all 9,999 do).
std::string next_screenshot_name(const char *dir = ".");
