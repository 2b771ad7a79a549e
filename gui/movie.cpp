// movie.cpp: movie capture. At every display refresh while capture is on, the
// Lilith's display area is dumped as it lies in memory into a numbered raw frame
// "./vid/li%4.4d.bmp": no header, rows top first, least significant bit leftmost,
// 1 bits ink. framefold turns these into real BMP files later, so the emulator
// does no conversion at all.
#include <cstddef>
#include <cstdio>

#include "gui/fltk_cde.h"
#include "host/open.h"

int frame = 0;

// Writes one frame file: one create and one write straight from memory, 25 times
// a second, so no temporary file and no sync. A frame that cannot be written
// whole (disk full) is removed rather than left short; when the file cannot be
// created at all (no vid directory) nothing happens. Either way the run goes on.
static bool write_raw_frame(const char *path, const unsigned char *area, size_t rows,
                            size_t bytes_per_row) {
  if (area == nullptr || rows == 0 || bytes_per_row == 0) return false;
  std::FILE *f = host_fopen(path, "wb");
  if (f == nullptr) return false;
  const size_t len = rows * bytes_per_row;
  bool ok = std::fwrite(area, 1, len, f) == len;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) host_remove(path);
  return ok;
}

void WrBmp() {
  frame = (frame + 1) & 0x3FFF;
  char name[32];
  std::snprintf(name, sizeof name, "./vid/li%4.4d.bmp", frame);
  write_raw_frame(name, display_area(), LilDspHeight, LilDspWidth / 8u);
}
