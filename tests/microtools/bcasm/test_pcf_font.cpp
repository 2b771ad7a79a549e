// test_pcf_font.cpp: the PCF font reader against fonts the test builds in each
// of the layouts PCF allows (integer byte order, bit order, row padding, scan
// unit, compressed metrics), against damaged files, and against the Debian font
// the firmware is built with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pcf_font.h"

namespace {

// Each value describes one font file for the writer. Both log2 fields count bytes, so pad_log2 2
// pads a bitmap row to 4 bytes and unit_log2 2 groups its bytes in fours. unit_log2 must not
// exceed pad_log2, because bitmaps() swaps whole units within a single row.
struct Layout {
  bool msb_bytes, msb_bits;
  int pad_log2, unit_log2;
  bool compressed;
};

// A little PCF writer: three glyphs ('A' 8 pixels wide, 'i' 3 wide starting at
// column 2, and 'g' reaching below the baseline) in the given layout.
class PcfWriter {
 public:
  explicit PcfWriter(const Layout &l) : l_(l) {}

  std::string build() const {
    std::vector<std::string> tables = {accel(), metrics(), bitmaps(), encodings()};
    // One type per entry of tables, in the same order. The damage tests find a table by its
    // position here, so reordering means changing their index arithmetic too.
    const uint32_t types[] = {1u << 1, 1u << 2, 1u << 3, 1u << 5};
    std::string out;
    le32(out, 0x70636601u);
    le32(out, 4);
    // Tables start after 8 bytes of magic and count and four 16-byte entries, at 72. The
    // accelerator table takes 24 bytes, so the metrics follow at 96.
    uint32_t offset = 8 + 16 * 4;
    for (int i = 0; i < 4; ++i) {
      le32(out, types[i]);
      // The format goes both into the directory entry and to the head of the table itself. Both
      // come from format(), so they agree, and only entry 1, the metrics, may carry the compressed
      // flag.
      le32(out, format(i == 1));
      le32(out, static_cast<uint32_t>(tables[i].size()));
      le32(out, offset);
      offset += static_cast<uint32_t>(tables[i].size());
    }
    for (const std::string &t : tables) out += t;
    return out;
  }

  // The rows the reader must give (ascent 6, descent 2, centred: 4 rows above).
  static std::vector<uint8_t> expected(int ch) {
    // With 4 blank rows and an ascent of 6 the baseline lies below row 9. A glyph starts at row 10
    // minus its own ascent: 4 for 'A', 6 for 'i', 8 for 'g'.
    std::vector<uint8_t> rows(16, 0);
    if (ch == 'A') {
      const uint8_t a[6] = {0x18, 0x24, 0x42, 0x7E, 0x42, 0x81};
      for (int r = 0; r < 6; ++r) rows[static_cast<size_t>(4 + r)] = a[r];
    } else if (ch == 'i') {
      // These are the ink bytes of glyphs() moved right by the left bearing of 1, for example 0x40
      // to 0x20 and 0x70 to 0x38.
      const uint8_t i[4] = {0x20, 0x00, 0x60, 0x38};
      for (int r = 0; r < 4; ++r) rows[static_cast<size_t>(6 + r)] = i[r];
    } else if (ch == 'g') {
      const uint8_t g[4] = {0x3C, 0x44, 0x3C, 0x78};
      for (int r = 0; r < 4; ++r) rows[static_cast<size_t>(8 + r)] = g[r];
    }
    return rows;
  }

 private:
  Layout l_;
  struct Glyph {
    // rows must hold ascent + descent bytes, since the metrics table declares the height and
    // bitmaps() writes whatever rows there are.
    int lsb, rsb, ascent, descent;
    std::vector<uint8_t> rows; // ink only, bit 7 = column lsb
  };
  std::vector<Glyph> glyphs() const {
    return {{0, 8, 6, 0, {0x18, 0x24, 0x42, 0x7E, 0x42, 0x81}},
            {1, 4, 4, 0, {0x40, 0x00, 0xC0, 0x70}},
            {1, 7, 2, 2, {0x78, 0x88, 0x78, 0xF0}}};
  }
  uint32_t format(bool metrics_table) const {
    // Padding sits in bits 0-1, byte order in bit 2, bit order in bit 3 and the scan unit in bits
    // 4-5. Layout{false, true, 2, 2, true} gives 0x2A, and 0x12A for the metrics table.
    uint32_t f = static_cast<uint32_t>(l_.pad_log2) | static_cast<uint32_t>(l_.unit_log2) << 4;
    if (l_.msb_bytes) f |= 4;
    if (l_.msb_bits) f |= 8;
    if (metrics_table && l_.compressed) f |= 0x100;
    return f;
  }
  // Little-endian whatever the layout: the file header, the directory and the format word of each
  // table use it, as a reader needs the format before it can know the byte order.
  static void le32(std::string &o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o += static_cast<char>(v >> (8 * i));
  }
  void i32(std::string &o, int32_t v) const {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) o += static_cast<char>(u >> (l_.msb_bytes ? 24 - 8 * i : 8 * i));
  }
  void i16(std::string &o, int v) const {
    uint32_t u = static_cast<uint16_t>(v);
    o += static_cast<char>(l_.msb_bytes ? u >> 8 : u);
    o += static_cast<char>(l_.msb_bytes ? u : u >> 8);
  }
  std::string accel() const {
    std::string o;
    le32(o, format(false));
    // Eight one-byte fields precede the ascent, which puts it at byte 12 of the table. The test
    // for tall fonts patches it there.
    o += std::string(8, '\0');
    i32(o, 6);
    i32(o, 2);
    i32(o, 0);
    return o;
  }
  std::string metrics() const {
    std::string o;
    le32(o, format(true));
    auto gs = glyphs();
    // Compressed metrics shorten the count as well as the entries: 16 bits instead of 32.
    if (l_.compressed) i16(o, static_cast<int>(gs.size()));
    else i32(o, static_cast<int>(gs.size()));
    for (const Glyph &g : gs) {
      const int v[5] = {g.lsb, g.rsb, g.rsb - g.lsb + 1, g.ascent, g.descent};
      for (int x : v) {
        // Compressed values are unsigned bytes with a bias of 0x80, so a bearing of 1 is stored as
        // 0x81.
        if (l_.compressed) o += static_cast<char>(x + 0x80);
        else i16(o, x);
      }
      if (!l_.compressed) i16(o, 0);
    }
    return o;
  }
  // Mirrors a byte for fonts whose leftmost pixel is bit 0: 0x70 becomes 0x0E.
  static uint8_t rev(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r = static_cast<uint8_t>(r | 0x80 >> i);
    return r;
  }
  std::string bitmaps() const {
    const int pad = 1 << l_.pad_log2, unit = 1 << l_.unit_log2;
    std::string data;
    std::vector<int32_t> offs;
    for (const Glyph &g : glyphs()) {
      // Offsets count from the start of the bitmap data. With 4-byte rows the three glyphs start
      // at 0, 24 and 40.
      offs.push_back(static_cast<int32_t>(data.size()));
      for (uint8_t r : g.rows) {
        // The glyphs are at most 8 pixels wide, so the ink fits in the first byte and the rest is
        // padding. After a swap in units of 4 that byte is the fourth of the row.
        std::string row(static_cast<size_t>(pad), '\0');
        row[0] = static_cast<char>(l_.msb_bits ? r : rev(r));
        // Bytes within a scan unit run the other way when the byte order
        // differs from the bit order.
        if (unit > 1 && l_.msb_bytes != l_.msb_bits)
          for (int u = 0; u < pad; u += unit)
            for (int a = 0, b = unit - 1; a < b; ++a, --b) std::swap(row[static_cast<size_t>(u + a)], row[static_cast<size_t>(u + b)]);
        data += row;
      }
    }
    std::string o;
    le32(o, format(false));
    i32(o, static_cast<int32_t>(offs.size()));
    for (int32_t x : offs) i32(o, x);
    // The table has a data size for each of the four possible paddings. All four get the size of
    // the padding in use.
    for (int i = 0; i < 4; ++i) i32(o, static_cast<int32_t>(data.size()));
    return o + data;
  }
  std::string encodings() const {
    std::string o;
    le32(o, format(false));
    i16(o, 'A');
    i16(o, 'i');
    i16(o, 0);
    i16(o, 0);
    i16(o, 0);
    // Indices cover 'A' to 'i' without gaps, 41 entries, and 0xFFFF marks a character without a
    // glyph.
    for (int c = 'A'; c <= 'i'; ++c) i16(o, c == 'A' ? 0 : c == 'i' ? 1 : c == 'g' ? 2 : 0xFFFF);
    return o;
  }
};

class PcfLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(PcfLayouts, GlyphsLandInTheCellAtTheirBaselineAndBearing) {
  const std::string bytes = PcfWriter(GetParam()).build();
  CellFont f;
  std::string err;
  ASSERT_TRUE(parse_pcf_font(bytes, &f, &err)) << err;
  EXPECT_EQ(f.ascent, 6);
  EXPECT_EQ(f.descent, 2);
  for (int ch : {'A', 'i', 'g'}) {
    EXPECT_TRUE(f.present[ch]);
    std::vector<uint8_t> want = PcfWriter::expected(ch);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(f.rows[ch][r], want[static_cast<size_t>(r)]) << char(ch) << " row " << r;
  }
  // 'B' is inside the encoded range but marked 0xFFFF, while 'z' lies beyond its end.
  EXPECT_FALSE(f.present[unsigned('B')]);
  EXPECT_FALSE(f.present[unsigned('z')]);
}

INSTANTIATE_TEST_SUITE_P(Formats, PcfLayouts,
                         ::testing::Values(Layout{false, false, 0, 0, false}, Layout{true, true, 2, 0, false},
                                           Layout{false, true, 2, 2, true}, Layout{true, false, 1, 1, true},
                                           Layout{true, true, 3, 2, true}));

TEST(PcfFont, DamagedFilesAreRefusedWithAReason) {
  // This font is 328 bytes long, so the cuts below run from 0 to 322 bytes in steps of 7.
  const std::string good = PcfWriter(Layout{true, true, 2, 0, false}).build();
  CellFont f;
  std::string err;
  EXPECT_FALSE(parse_pcf_font("", &f, &err));
  EXPECT_FALSE(parse_pcf_font("not a font at all", &f, &err));
  EXPECT_NE(err.find("not a PCF font"), std::string::npos);
  // Every truncation of a good font is refused without reading past the end.
  for (size_t n = 0; n < good.size(); n += 7) EXPECT_FALSE(parse_pcf_font(good.substr(0, n), &f, &err)) << n;
  // A glyph offset far beyond the bitmap data.
  std::string bad = good;
  // The bitmaps are the third directory entry, at 8 + 32, and the table's offset is the entry's
  // last word. Two bytes of it are enough for a file this small.
  size_t bitmaps_off = static_cast<unsigned char>(bad[8 + 32 + 12]) | static_cast<unsigned char>(bad[8 + 32 + 13]) << 8;
  // The first glyph offset follows the format and the count. In big-endian order its second byte
  // makes it 0x7F0000.
  bad[bitmaps_off + 8 + 1] = '\x7F';
  EXPECT_FALSE(parse_pcf_font(bad, &f, &err));
  EXPECT_NE(err.find("bitmap"), std::string::npos) << err;
}

TEST(PcfFont, RefusesFontsThatDoNotFitTheCell) {
  // The same font declaring an ascent of 20 rows.
  std::string tall = PcfWriter(Layout{false, false, 0, 0, false}).build();
  size_t accel_off = static_cast<unsigned char>(tall[8 + 12]) | static_cast<unsigned char>(tall[8 + 13]) << 8;
  // The layout is little-endian, so the first byte of the ascent is the low one. With the descent
  // of 2 the font now needs 22 rows of a 16-row cell.
  tall[accel_off + 4 + 8] = 20;
  CellFont f;
  std::string err;
  EXPECT_FALSE(parse_pcf_font(tall, &f, &err));
  EXPECT_NE(err.find("taller"), std::string::npos) << err;
}

TEST(PcfFont, ReadsTheDebianFontOfTheFirmware) {
  CellFont f;
  std::string err;
  ASSERT_TRUE(read_pcf_font(VANDREL_FONT, &f, &err)) << err;
  // Every printable ASCII character has ink, the blank has none.
  for (int ch = 33; ch < 127; ++ch) {
    int ink = 0;
    for (int r = 0; r < 16; ++r) ink += f.rows[ch][r] != 0;
    EXPECT_GT(ink, 0) << char(ch);
  }
  for (int r = 0; r < 16; ++r) EXPECT_EQ(f.rows[unsigned(' ')][r], 0);
  EXPECT_FALSE(read_pcf_font("/nonexistent/font.pcf.gz", &f, &err));
  EXPECT_NE(err.find("cannot open"), std::string::npos);
}

} // namespace
