// png_read.h: reading a PNG file back for the screenshot tests (libpng), as
// one grey value (0-255) per pixel whatever its bit depth.
#pragma once

#include <string>
#include <vector>

struct GreyImage {
  int width = 0, height = 0, bit_depth = 0, color_type = -1;
  std::vector<unsigned char> grey; // rows top first
  bool ok() const { return width > 0 && height > 0; }
  unsigned char at(int x, int y) const { return grey[static_cast<size_t>(y) * width + x]; }
};

// The image in path; !ok() when it cannot be read or is no greyscale PNG.
GreyImage read_grey_png(const std::string &path);
