// display.cpp: the Lilith's one-bit display as a host widget. The display area
// of main memory (words 0x10008 on, one row of 44 or 48 words per scan line) is
// drawn by an Fl_Bitmap that lies over mem in place: mem keeps every word
// bit-reversed, so read as little-endian bytes the area is already an XBM image.
// At the 2x scale each Lilith pixel is drawn as 2 x 2 host pixels from a doubled
// copy of the area, made at each repaint.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <array>
#include <cstring>
#include <vector>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "shell/settings.h"

uint16_t LilDspWidth = 704;
uint16_t LilDspHeight = 928;
uint16_t DspSplit = 726;
uint16_t TxtBoxH = 560;
int LilDspXoff = 12;
int LilDspYoff = 18;
Fl_Color BackCol = FL_WHITE;
Fl_Color FrontCol = FL_BLACK;
bool SimDspHelp = false;
int LilDspScale = 1;

namespace {

// The doubled display: every byte of a row becomes two, every row two rows.
// Sized for the larger of the two modes (portrait: 176 bytes by 1,856 rows).
constexpr size_t SCALED_DSP_BYTES = (704 * 2 / 8) * (928 * 2);
unsigned char scaled_dsp[SCALED_DSP_BYTES];

// Each bit of a byte twice, least significant (leftmost pixel) first.
constexpr std::array<uint16_t, 256> make_doubled_bits() {
  std::array<uint16_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) t[b] |= static_cast<uint16_t>(3u << (2 * i));
  return t;
}
constexpr std::array<uint16_t, 256> doubled_bits = make_doubled_bits();

// Copies the display area into scaled_dsp at twice its width and height.
void double_display() {
  const unsigned char *src = display_area();
  const size_t in_row = LilDspWidth / 8u, out_row = 2 * in_row;
  unsigned char *dst = scaled_dsp;
  for (unsigned r = 0; r < LilDspHeight; ++r, src += in_row, dst += 2 * out_row) {
    for (size_t i = 0; i < in_row; ++i) {
      const uint16_t d = doubled_bits[src[i]];
      dst[2 * i] = static_cast<unsigned char>(d & 0xFF);
      dst[2 * i + 1] = static_cast<unsigned char>(d >> 8);
    }
    std::memcpy(dst + out_row, dst, out_row);
  }
}

} // namespace

void set_display_geometry(bool landscape, bool full_gui) {
  const int s = LilDspScale;
  if (landscape) {
    LilDspWidth = 768;
    LilDspHeight = 592;
  } else {
    LilDspWidth = 704;
    LilDspHeight = 928;
  }
  // The right-hand panel begins beside the display however large it is drawn;
  // the message box takes the height the scale adds.
  DspSplit = static_cast<uint16_t>(s * LilDspWidth + (landscape ? 32 : 22));
  TxtBoxH = static_cast<uint16_t>((landscape ? 290 : 560) + (s - 1) * LilDspHeight);
  LilDspXoff = full_gui ? 12 : 6;
  LilDspYoff = full_gui ? 18 : 30;
}

// Counts the bitmaps made: a new one (a new window, another scale) is painted.
static unsigned bitmaps_made = 0;

Fl_Bitmap *make_display_bitmap() {
  ++bitmaps_made;
  if (LilDspScale == 2) return new Fl_Bitmap(scaled_dsp, LilDspHostWidth(), LilDspHostHeight());
  return new Fl_Bitmap(display_area(), LilDspWidth, LilDspHeight);
}

const unsigned char *display_area() {
  return reinterpret_cast<const unsigned char *>(&mem[0]) + 2 * LIL_DSP_WORD;
}

VandrelGui::VandrelGui(int x, int y, int w, int h, const char *l) : Fl_Box(x, y, w, h, l) {
  box(FL_FLAT_BOX);
}

VandrelGui::~VandrelGui() {}

void dbox(const char *label, int x, int y, int indent, int w, int h) {
  int tw = static_cast<int>(fl_width(label));
  fl_draw(label, x + indent, y + 4);
  fl_line(x, y, x + indent, y);
  fl_line(x + indent + tw, y, x + w, y);
  fl_yxline(x, y, y + h, x + w, y);
}

// The display itself; the frames around it are the backdrop's.
void VandrelGui::draw() {
  if (damage() & FL_DAMAGE_USER2) {
    color(BackCol);
    Fl_Box::draw();
    fl_color(FrontCol);
    if (ldsp && LilDspScale == 2) {
      double_display();
      ldsp->uncache();
    }
    if (ldsp) ldsp->draw(LilDspXoff, LilDspYoff, LilDspHostWidth(), LilDspHostHeight(), 0, 0);
  }
}

VandrelBackdrop *backdrop = nullptr;

VandrelBackdrop::VandrelBackdrop(int x, int y, int w, int h) : Fl_Box(x, y, w, h) { box(FL_FLAT_BOX); }

void VandrelBackdrop::draw() {
  draw_box();
  if (!SimFullGui) return;
  fl_font(labelfont(), labelsize());
  fl_color(FL_BLUE);
  if (SimDspBrdr) {
    dbox(" Lilith display ", 6, 12, 480, LilDspHostWidth() + 12, LilDspHostHeight() + 12);
    dbox(" Disk ", DspSplit + 4, 152, 20, 312, 80);
    dbox(" Speed ", DspSplit + 4, 254, 20, 312, 42);
    dbox(" Message box ", DspSplit + 4, 318, 20, 312, TxtBoxH + 12);
  }
  if (logo) logo->draw(DspSplit, 6, 320, 100, 0, 0);
}

// A refresh whose display area and colours are what the last one painted
// paints nothing (an idle machine's display stands still), but at least one
// refresh a second paints all the same.
void update_disp() {
  if (SimDspHelp || !EmuG || !ldsp) return;
  static std::vector<unsigned char> painted;
  static unsigned painted_by = 0;
  static Fl_Color painted_back = 0, painted_front = 0;
  static int unpainted = 0;
  const size_t bytes = static_cast<size_t>(LilDspWidth) * LilDspHeight / 8;
  const unsigned char *now = display_area();
  if (painted_by == bitmaps_made && painted_back == BackCol && painted_front == FrontCol && painted.size() == bytes && ++unpainted < 25 &&
      std::memcmp(painted.data(), now, bytes) == 0)
    return;
  painted.assign(now, now + bytes);
  painted_by = bitmaps_made;
  painted_back = BackCol;
  painted_front = FrontCol;
  unpainted = 0;
  ldsp->uncache();
  EmuG->damage(FL_DAMAGE_USER2);
}
