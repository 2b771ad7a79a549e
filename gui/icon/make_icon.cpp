// make_icon.cpp: the build's tool that writes Vandrel's icon (icon_art.cpp)
// as an RGBA PNG file of one size (libpng), for the hicolor theme and the
// Windows build's .ico.
//   make_icon SIZE OUT.png
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gui/icon/icon_art.h"

namespace {

bool write_png(const char *path, int size, const std::vector<unsigned char> &rgba) {
  std::FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<size_t>(y) * size * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv) {
  const int size = argc == 3 ? std::atoi(argv[1]) : 0;
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "usage: make_icon SIZE OUT.png\n");
    return 2;
  }
  std::vector<unsigned char> rgba(static_cast<size_t>(size) * size * 4);
  draw_icon(size, rgba.data());
  if (!write_png(argv[2], size, rgba)) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
