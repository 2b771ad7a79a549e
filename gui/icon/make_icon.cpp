// make_icon.cpp: the build's tool that makes the desktop icon, a 256 x 256
// RGBA PNG (libpng), from the logo of the window's panel (logo.cpp, 320 x 100
// pixels, one bit each): the logo scaled to the icon's width with its pixels
// averaged to greys, centred on a transparent square.
//   make_icon OUT.png
#include <png.h>

#include <cstdio>
#include <vector>

#include "gui/fltk_cde.h"

namespace {

const int SIZE = 256, LOGO_W = 320, LOGO_H = 100;

bool ink(int x, int y) { return (logo_data[y * (LOGO_W / 8) + x / 8] >> (x % 8)) & 1; }

bool write_png(const char *path, const std::vector<unsigned char> &rgba) {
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
  png_set_IHDR(png, info, SIZE, SIZE, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < SIZE; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<size_t>(y) * SIZE * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT.png\n");
    return 2;
  }
  std::vector<unsigned char> rgba(static_cast<size_t>(SIZE) * SIZE * 4, 0);
  const int h = SIZE * LOGO_H / LOGO_W, top = (SIZE - h) / 2;
  const int sub = 5; // samples per icon pixel and axis
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < SIZE; ++x) {
      int inked = 0;
      for (int j = 0; j < sub; ++j)
        for (int i = 0; i < sub; ++i) {
          int sx = (x * sub + i) * LOGO_W / (SIZE * sub), sy = (y * sub + j) * LOGO_H / (h * sub);
          inked += ink(sx, sy);
        }
      unsigned char grey = static_cast<unsigned char>(255 - 255 * inked / (sub * sub));
      unsigned char *p = &rgba[(static_cast<size_t>(top + y) * SIZE + x) * 4];
      p[0] = p[1] = p[2] = grey;
      p[3] = 255;
    }
  if (!write_png(argv[1], rgba)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
