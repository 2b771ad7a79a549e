// pcf_font.cpp: the X11 PCF font reader. A PCF file is a table of contents
// followed by tables (metrics, bitmaps, encodings, accelerators), each starting
// with a format word that says its byte order, bit order and padding. Every
// offset and count is checked against the file before it is used.
#include "pcf_font.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

enum : uint32_t {
  PCF_ACCELERATORS = 1u << 1,
  PCF_METRICS = 1u << 2,
  PCF_BITMAPS = 1u << 3,
  PCF_BDF_ENCODINGS = 1u << 5,
  PCF_BDF_ACCELERATORS = 1u << 8,
};
constexpr uint32_t PCF_FORMAT_MASK = 0xFFFFFF00u;
constexpr uint32_t PCF_COMPRESSED_METRICS = 0x100u;
constexpr uint32_t PCF_BYTE_MSB = 1u << 2; // integers most significant byte first
constexpr uint32_t PCF_BIT_MSB = 1u << 3;  // bitmap bytes with the leftmost pixel in bit 7

struct Table {
  uint32_t format = 0, size = 0, offset = 0;
  bool found = false;
};

// A bounds-checked reader over one table; any read past its end sets bad.
struct Cursor {
  const std::string &s;
  size_t pos, end;
  bool msb = false;
  bool bad = false;
  Cursor(const std::string &bytes, size_t start, size_t stop) : s(bytes), pos(start), end(stop) {}
  uint32_t byte() {
    if (pos >= end) { bad = true; return 0; }
    return static_cast<unsigned char>(s[pos++]);
  }
  uint32_t u32le() {
    uint32_t v = byte();
    v |= byte() << 8;
    v |= byte() << 16;
    return v | byte() << 24;
  }
  int32_t i32() {
    uint32_t b0 = byte(), b1 = byte(), b2 = byte(), b3 = byte();
    uint32_t v = msb ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
    return static_cast<int32_t>(v);
  }
  int16_t i16() {
    uint32_t b0 = byte(), b1 = byte();
    return static_cast<int16_t>(msb ? (b0 << 8 | b1) : (b1 << 8 | b0));
  }
};

struct Metric {
  int lsb = 0, rsb = 0, width = 0, ascent = 0, descent = 0;
};

bool fail(std::string *err, const char *why) {
  if (err) *err = why;
  return false;
}

// Opens a table: reads its format word and sets the byte order. Fonts in the
// wild declare the last table larger than the file, so its end is the file's.
bool open_table(const std::string &bytes, const Table &t, Cursor *c, uint32_t *format) {
  if (!t.found || t.offset > bytes.size()) return false;
  c->pos = t.offset;
  c->end = t.size > bytes.size() - t.offset ? bytes.size() : static_cast<size_t>(t.offset) + t.size;
  *format = c->u32le();
  c->msb = (*format & PCF_BYTE_MSB) != 0;
  return !c->bad;
}

uint8_t reverse_bits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
  return r;
}

} // namespace

bool parse_pcf_font(const std::string &bytes, CellFont *font, std::string *err) {
  *font = CellFont();
  Cursor c(bytes, 0, bytes.size());
  if (c.u32le() != 0x70636601u) return fail(err, "not a PCF font (no \"\\1fcp\" header)");
  uint32_t count = c.u32le();
  if (c.bad || count > 64) return fail(err, "damaged PCF table of contents");
  Table accel, metrics, bitmaps, encodings;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = c.u32le();
    Table t;
    t.format = c.u32le();
    t.size = c.u32le();
    t.offset = c.u32le();
    t.found = true;
    if (c.bad) return fail(err, "damaged PCF table of contents");
    if (type == PCF_METRICS) metrics = t;
    else if (type == PCF_BITMAPS) bitmaps = t;
    else if (type == PCF_BDF_ENCODINGS) encodings = t;
    else if (type == PCF_BDF_ACCELERATORS || (type == PCF_ACCELERATORS && !accel.found)) accel = t;
  }

  // Accelerators: the font's ascent and descent, which fix the baseline.
  uint32_t format = 0;
  Cursor a(bytes, 0, 0);
  if (!open_table(bytes, accel, &a, &format)) return fail(err, "PCF font without accelerator table");
  for (int i = 0; i < 8; ++i) a.byte(); // flags and padding
  font->ascent = a.i32();
  font->descent = a.i32();
  if (a.bad || font->ascent < 0 || font->descent < 0 || font->ascent + font->descent > CELL_H)
    return fail(err, "font taller than 16 pixels");

  // Metrics of every glyph.
  Cursor m(bytes, 0, 0);
  if (!open_table(bytes, metrics, &m, &format)) return fail(err, "PCF font without metrics table");
  const bool compressed = (format & PCF_FORMAT_MASK) == PCF_COMPRESSED_METRICS;
  int nglyphs = compressed ? m.i16() : m.i32();
  if (m.bad || nglyphs <= 0 || nglyphs > 65536) return fail(err, "damaged PCF metrics table");
  std::vector<Metric> met(static_cast<size_t>(nglyphs));
  for (Metric &g : met) {
    if (compressed) {
      g.lsb = static_cast<int>(m.byte()) - 0x80;
      g.rsb = static_cast<int>(m.byte()) - 0x80;
      g.width = static_cast<int>(m.byte()) - 0x80;
      g.ascent = static_cast<int>(m.byte()) - 0x80;
      g.descent = static_cast<int>(m.byte()) - 0x80;
    } else {
      g.lsb = m.i16();
      g.rsb = m.i16();
      g.width = m.i16();
      g.ascent = m.i16();
      g.descent = m.i16();
      m.i16(); // attributes
    }
  }
  if (m.bad) return fail(err, "damaged PCF metrics table");

  // Bitmaps: offsets into the glyph data, rows padded as the format says.
  Cursor b(bytes, 0, 0);
  uint32_t bformat = 0;
  if (!open_table(bytes, bitmaps, &b, &bformat)) return fail(err, "PCF font without bitmap table");
  int nbitmaps = b.i32();
  if (b.bad || nbitmaps != nglyphs) return fail(err, "PCF bitmap and metrics tables disagree");
  std::vector<uint32_t> offsets(static_cast<size_t>(nbitmaps));
  for (uint32_t &o : offsets) o = static_cast<uint32_t>(b.i32());
  uint32_t sizes[4];
  for (uint32_t &s : sizes) s = static_cast<uint32_t>(b.i32());
  if (b.bad) return fail(err, "damaged PCF bitmap table");
  const size_t data = b.pos;
  const uint32_t data_size = sizes[bformat & 3];
  if (data_size > b.end - data) return fail(err, "damaged PCF bitmap table");
  const int pad = 1 << (bformat & 3);
  const int unit = 1 << ((bformat >> 4) & 3);
  const bool bit_msb = (bformat & PCF_BIT_MSB) != 0;
  const bool byte_msb = (bformat & PCF_BYTE_MSB) != 0;
  const bool swap = unit > 1 && (byte_msb != bit_msb);

  // Encodings: the glyph of each Latin-1 code (row 0 of a two-byte encoding).
  Cursor e(bytes, 0, 0);
  if (!open_table(bytes, encodings, &e, &format)) return fail(err, "PCF font without encoding table");
  int min2 = e.i16(), max2 = e.i16(), min1 = e.i16(), max1 = e.i16();
  e.i16(); // default character
  if (e.bad || min2 < 0 || max2 > 255 || min2 > max2 || min1 < 0 || max1 > 255 || min1 > max1)
    return fail(err, "damaged PCF encoding table");
  if (min1 != 0) return fail(err, "PCF font without Latin-1 characters");
  std::vector<int> index(static_cast<size_t>(max2 - min2 + 1));
  for (int &i : index) i = static_cast<uint16_t>(e.i16());
  if (e.bad) return fail(err, "damaged PCF encoding table");

  for (int code = min2; code <= max2; ++code) {
    int gi = index[static_cast<size_t>(code - min2)];
    if (gi == 0xFFFF) continue;
    if (gi >= nglyphs) return fail(err, "PCF encoding names a glyph that is not there");
    const Metric &g = met[static_cast<size_t>(gi)];
    const int w = g.rsb - g.lsb, h = g.ascent + g.descent;
    if (w < 0 || h < 0 || g.lsb < 0 || g.rsb > CELL_W) return fail(err, "font wider than 8 pixels");
    // The font's own lines sit centred in the 16-row cell.
    const int top = (CELL_H - font->ascent - font->descent) / 2 + font->ascent - g.ascent;
    if (top < 0 || top + h > CELL_H) return fail(err, "glyph outside the 16-pixel cell");
    const int stride = ((w + 7) / 8 + pad - 1) / pad * pad;
    const uint32_t off = offsets[static_cast<size_t>(gi)];
    if (off > data_size || static_cast<uint64_t>(stride) * h > data_size - off ||
        (w > 0 && h > 0 && stride < (swap ? unit : 1)))
      return fail(err, "damaged PCF bitmap table");
    for (int row = 0; w > 0 && row < h; ++row) {
      size_t p = data + off + static_cast<size_t>(row) * stride;
      // The first byte of the row as it would lie most significant first.
      size_t first = swap ? p + static_cast<size_t>(unit) - 1 : p;
      uint8_t bits = static_cast<uint8_t>(bytes[first]);
      if (!bit_msb) bits = reverse_bits(bits);
      font->rows[code][top + row] = static_cast<uint8_t>(bits >> g.lsb);
    }
    font->present[code] = true;
  }
  return true;
}

bool read_pcf_font(const std::string &path, CellFont *font, std::string *err) {
  gzFile f = gzopen(path.c_str(), "rb"); // reads plain files as they are
  if (!f) {
    if (err) *err = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string bytes;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) {
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > (64u << 20)) break; // no bitmap font is this large
  }
  bool ok = n >= 0;
  gzclose(f);
  if (!ok) {
    if (err) *err = "cannot read " + path + ": damaged compressed file";
    return false;
  }
  if (!parse_pcf_font(bytes, font, err)) {
    if (err) *err = path + ": " + *err;
    return false;
  }
  return true;
}
