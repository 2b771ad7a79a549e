// display.cpp: the Lilith's one-bit display as a host widget. The display area
// of main memory (words 0x10008 on, one row of 44 or 48 words per scan line) is
// drawn by an Fl_Bitmap that lies over mem in place: mem keeps every word
// bit-reversed, so read as little-endian bytes the area is already an XBM image.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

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

void set_display_geometry(bool landscape, bool full_gui) {
  if (landscape) {
    LilDspWidth = 768;
    LilDspHeight = 592;
    DspSplit = 800;
    TxtBoxH = 290;
  } else {
    LilDspWidth = 704;
    LilDspHeight = 928;
    DspSplit = 726;
    TxtBoxH = 560;
  }
  LilDspXoff = full_gui ? 12 : 6;
  LilDspYoff = full_gui ? 18 : 30;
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

void VandrelGui::draw() {
  if (damage() & FL_DAMAGE_USER2) {
    color(BackCol);
    Fl_Box::draw();
    fl_color(FrontCol);
    if (ldsp) ldsp->draw(LilDspXoff, LilDspYoff, LilDspWidth, LilDspHeight, 0, 0);
  }
  if (SimFullGui && (damage() & FL_DAMAGE_ALL)) {
    fl_color(FL_BLUE);
    if (SimDspBrdr) {
      dbox(" Lilith display ", 6, 12, 480, LilDspWidth + 12, LilDspHeight + 12);
      dbox(" Disk ", DspSplit + 4, 152, 20, 312, 80);
      dbox(" Speed ", DspSplit + 4, 254, 20, 312, 42);
      dbox(" Message box ", DspSplit + 4, 318, 20, 312, TxtBoxH + 12);
    }
    if (logo) logo->draw(DspSplit, 6, 320, 100, 0, 0);
  }
}

void update_disp() {
  if (SimDspHelp || !EmuG || !ldsp) return;
  ldsp->uncache();
  EmuG->damage(FL_DAMAGE_USER2);
}
