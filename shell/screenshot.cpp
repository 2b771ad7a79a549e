// screenshot.cpp: PNG files of the display through libpng. The rows go out
// with their bits turned around (PNG wants the leftmost pixel in the most
// significant bit) and, for black ink on white paper, inverted, since a
// one-bit greyscale PNG shows 0 as black.
#include "shell/screenshot.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/fs.h"
#include "host/replace_file.h"

namespace {

// Swaps halves, then pairs, then single bits, so bit 0 ends up as bit 7. For example 0x01 becomes
// 0x10, then 0x40, then 0x80.
unsigned char reversed(unsigned char b) {
  b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

struct PngError {
  char text[200];
};

// libpng must not get control back from its error handler, so this copies the message, cut to 199
// characters, and jumps to the setjmp in encode.
void on_png_error(png_structp png, png_const_charp msg) {
  PngError *e = static_cast<PngError *>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", msg);
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// Everything libpng touches lives here, so that its longjmp skips no destructor.
bool encode(std::FILE *f, const std::vector<unsigned char> &rows, int width, int height,
            PngError &err) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_png_error, on_png_warning);
  if (!png) {
    std::snprintf(err.text, sizeof err.text, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp gives 0 on the first pass; a later libpng error comes back here with a nonzero value,
  // and the cleanup below runs. It must stand before the first writing call. Without info the test
  // stops early and no jump point is set.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    // A failed info allocation may leave no message. The test relies on the caller handing over
    // err zeroed.
    if (!err.text[0]) std::snprintf(err.text, sizeof err.text, "out of memory");
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(width) / 8;
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rows.data() + stride * static_cast<size_t>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

bool write_display_png(const char *path, const unsigned char *area, int width, int height,
                       bool white_on_black, std::string &error) {
  // Rows are whole bytes, so a width that is no multiple of 8 is refused. area must hold width / 8
  // * height bytes.
  if (!area || width <= 0 || height <= 0 || width % 8 != 0) {
    error = "no display image";
    return false;
  }
  const size_t stride = static_cast<size_t>(width) / 8;
  std::vector<unsigned char> rows(stride * static_cast<size_t>(height));
  const unsigned char flip = white_on_black ? 0x00 : 0xFF; // PNG grey 0 is black
  // With black ink, a byte 0x01 (leftmost pixel inked) turns into 0x80 and then 0x7F: one black
  // pixel, seven white.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = reversed(area[i]) ^ flip;

  std::string temp;
  std::FILE *f = replace_open(path, temp);
  if (!f) {
    error = replace_failure_text(path, errno);
    return false;
  }
  PngError err{};
  // On failure the temporary file is given up before the commit, so path is never replaced by half
  // a picture.
  if (!encode(f, rows, width, height, err)) {
    replace_abandon(f, temp);
    error = err.text;
    return false;
  }
  if (!replace_commit(f, temp, path)) {
    error = replace_failure_text(path, errno);
    return false;
  }
  return true;
}

// Takes the lowest free number, so a gap left by a deleted file is filled first. The file is not
// created here.
std::string next_screenshot_name(const char *dir) {
  char name[32];
  for (int n = 1; n <= 9999; ++n) {
    std::snprintf(name, sizeof name, "vandrel_%04d.png", n);
    std::string p = path_join(dir, name);
    if (!file_status(p.c_str()).exists) return p;
  }
  return "";
}
