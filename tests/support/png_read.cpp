// png_read.cpp: a PNG reader for tests, through libpng's simplified API.
#include "support/png_read.h"

#include <png.h>

#include <cstring>

GreyImage read_grey_png(const std::string &path) {
  GreyImage img;
  // The header first: the format as written, before any conversion.
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return img;
  unsigned char head[33];
  bool is_png = std::fread(head, 1, sizeof head, f) == sizeof head && png_sig_cmp(head, 0, 8) == 0;
  std::fclose(f);
  if (!is_png) return img;
  png_image im;
  std::memset(&im, 0, sizeof im);
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&im, path.c_str())) return img;
  im.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> buf(PNG_IMAGE_SIZE(im));
  if (!png_image_finish_read(&im, nullptr, buf.data(), 0, nullptr)) {
    png_image_free(&im);
    return img;
  }
  img.width = static_cast<int>(im.width);
  img.height = static_cast<int>(im.height);
  img.bit_depth = head[24]; // IHDR: bit depth, then colour type
  img.color_type = head[25];
  img.grey.swap(buf);
  return img;
}
