// icon_art.cpp: Vandrel's icon, drawn at any size from a few rectangles on a
// 16 x 16 grid: the Lilith's display on its stand, a bright screen
// with a bold "L", a text line and the cursor, black on white. Each
// rectangle's edges are rounded to whole pixels, so the small sizes stay crisp
// and the large ones keep the same picture. No FLTK here: the build's
// make_icon (the PNG files, the Windows .ico) and the window use the same art.
#include "gui/icon/icon_art.h"

#include <cmath>
#include <cstring>

namespace {

struct Part {
  float x0, y0, x1, y1; // on the 16 x 16 grid, x1 and y1 exclusive
  unsigned char r, g, b;
};

// Back to front.
const Part parts[] = {
    {1.0f, 0.0f, 15.0f, 12.0f, 0x1c, 0x22, 0x2a},  // the display's case
    {2.0f, 1.0f, 14.0f, 11.0f, 0x3a, 0x46, 0x54},  // its bevel
    {3.0f, 2.0f, 13.0f, 10.0f, 0xf4, 0xf4, 0xec},  // the screen
    {4.0f, 3.0f, 6.0f, 9.0f, 0x10, 0x10, 0x10},    // the L's stem
    {4.0f, 7.0f, 9.0f, 9.0f, 0x10, 0x10, 0x10},    // the L's foot
    {8.0f, 3.0f, 12.0f, 4.0f, 0x5a, 0x6a, 0x7a},   // a line of text
    {10.0f, 7.0f, 12.0f, 9.0f, 0xd0, 0x30, 0x30},  // the cursor
    {6.0f, 12.0f, 10.0f, 14.0f, 0x1c, 0x22, 0x2a}, // the stand
    {3.0f, 14.0f, 13.0f, 16.0f, 0x1c, 0x22, 0x2a}, // its foot
};

int edge(float grid, int size) { return static_cast<int>(std::lround(grid * size / 16.0f)); }

} // namespace

void draw_icon(int size, unsigned char *rgba) {
  std::memset(rgba, 0, static_cast<size_t>(size) * size * 4); // transparent
  for (const Part &p : parts) {
    const int x0 = edge(p.x0, size), x1 = edge(p.x1, size), y0 = edge(p.y0, size), y1 = edge(p.y1, size);
    for (int y = y0; y < y1 && y < size; ++y)
      for (int x = x0; x < x1 && x < size; ++x) {
        unsigned char *px = rgba + (static_cast<size_t>(y) * size + x) * 4;
        px[0] = p.r;
        px[1] = p.g;
        px[2] = p.b;
        px[3] = 0xff;
      }
  }
}
