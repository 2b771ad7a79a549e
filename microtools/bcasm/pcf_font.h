// pcf_font.h: reading an X11 PCF bitmap font (as Debian's xfonts-base ships
// them, gzip-compressed or plain) into the firmware's character cells: 256
// characters of 8 x 16 pixels, indexed by their Latin-1 code, each row a byte
// with bit 7 the leftmost pixel. The glyphs keep the font's own baseline, the font's
// lines centred in the cell; a font whose cells do not fit 8 x 16 is refused.
#pragma once

#include <cstdint>
#include <string>

constexpr int CELL_W = 8, CELL_H = 16;

struct CellFont {
  uint8_t rows[256][CELL_H] = {};
  bool present[256] = {};
  int ascent = 0;  // rows above the baseline, as the font gives them
  int descent = 0; // rows below it
};

// Reads the PCF file at path. On failure returns false and says why in err.
bool read_pcf_font(const std::string &path, CellFont *font, std::string *err);
// The same from the bytes of an uncompressed PCF file.
bool parse_pcf_font(const std::string &bytes, CellFont *font, std::string *err);
