// fltk_cde.cpp: the main window of the emulator: its widgets in the full and the
// minimal layout, the disk image selector and online switch, the disk and speed
// indicators, and the message box through which every device reports.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/fltk_cde.h"
#include "io/io_MD120.h"
#include "shell/host_fs.h"
#include "shell/host_ui.h"
#include "shell/settings.h"
#include "shell/sim_error.h"

Fl_Double_Window *wdw = nullptr;
Fl_Menu_Bar *menu = nullptr;
Fl_Choice *ch = nullptr;
Fl_Light_Button *online_b = nullptr;
Fl_Output *cyl = nullptr, *hd = nullptr, *sct = nullptr;
Fl_Output *ucmips = nullptr, *mcmips = nullptr;
Fl_Browser *browser = nullptr;
Fl_Browser *helpbrowser = nullptr;
VandrelGui *EmuG = nullptr;
Fl_Bitmap *ldsp = nullptr;
Fl_Bitmap *logo = nullptr;

// The window keeps a pointer to its title, so the text lives here.
static char window_title[160];

// Escape is a key of the Lilith's keyboard: it must not close the window when
// the focus happens to be on the menu or a button. Only the window manager's
// close request ends the program.
static void cb_window(Fl_Widget *w, void *) {
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  w->hide();
}

// The image selector offers at most this many names.
static const int MAX_IMAGES = 29;
// A message line is "@f" and at most 513 characters of text.
static const int MSG_LINE = 516;

void setup_screen(bool landscape) {
  Fl::scheme("gtk+");
  set_display_geometry(landscape, SimFullGui);
  const int W = LilDspWidth, H = LilDspHeight;
  if (SimFullGui)
    std::snprintf(window_title, sizeof window_title,
                  "         - - - -  V a n d r e l   :   A   L i l i t h   E m u la t o r"
                  "   - - - -           --  %s --",
                  VANDREL_VERSION);
  else
    std::snprintf(window_title, sizeof window_title,
                  "  Vandrel  :  a  Lilith  Emulator      --  %s --", VANDREL_VERSION);

  wdw = new Fl_Double_Window(SimFullGui ? W + 360 : W + 12, H + 34, window_title);
  wdw->callback(cb_window);
  wdw->begin();

  ldsp = new Fl_Bitmap(display_area(), W, H);
  logo = new Fl_Bitmap(logo_data, 320, 100);

  if (SimFullGui)
    menu = new Fl_Menu_Bar(DspSplit + 10, 110, 310, 24);
  else
    menu = new Fl_Menu_Bar(20, 2, 310, 24);
  build_menu(menu, wdw);

  BackCol = SimDspWob ? FL_BLACK : FL_WHITE;
  FrontCol = SimDspWob ? FL_WHITE : FL_BLACK;

  if (SimFullGui) {
    ch = new Fl_Choice(DspSplit + 60, 162, 120, 24, "Image");
    online_b = new Fl_Light_Button(DspSplit + 200, 162, 100, 24, "Online  ");
  } else {
    ch = new Fl_Choice(400, 2, 120, 24, "Image");
    online_b = new Fl_Light_Button(600, 2, 100, 24, "Online  ");
  }
  ch->callback(cb_dsk_swp);
  online_b->callback(cb_online);
  online_b->value(1);

  cyl = new Fl_Output(DspSplit + 60, 198, 50, 24, "Cyl");
  hd = new Fl_Output(DspSplit + 150, 198, 50, 24, "Hd");
  sct = new Fl_Output(DspSplit + 240, 198, 50, 24, "Sct");
  ucmips = new Fl_Output(DspSplit + 80, 264, 60, 24, "UC-mips ");
  mcmips = new Fl_Output(DspSplit + 240, 264, 60, 24, "MC-mips ");
  for (Fl_Output *o : {cyl, hd, sct, ucmips, mcmips}) o->type(FL_NORMAL_OUTPUT);
  browser = new Fl_Browser(DspSplit + 10, 324, 300, TxtBoxH);
  helpbrowser = new Fl_Browser(30, 40, 670, H - 40);
  helpbrowser->hide();

  // Created last, so it lies above helpbrowser and sees the mouse first.
  EmuG = new VandrelGui(LilDspXoff, LilDspYoff, W, H, "");

  wdw->end();
  wdw->show();
  Fl::focus(EmuG);
  SimDspHelp = false;
  FsBox(SimDir, ch);
}

void terminate_screen() {
  delete wdw; // and every widget in it
  wdw = nullptr;
  menu = nullptr;
  ch = nullptr;
  online_b = nullptr;
  cyl = hd = sct = ucmips = mcmips = nullptr;
  browser = helpbrowser = nullptr;
  EmuG = nullptr;
  delete ldsp;
  delete logo;
  ldsp = logo = nullptr;
  Fl::flush(); // the window vanishes from the screen now, not at the next event check
}

// Fl_Menu_::add treats '/' and '\' specially; escape them so the entry's text
// is the file name itself.
static std::string menu_label(const std::string &name) {
  std::string out;
  for (char c : name) {
    if (c == '/' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void FsBox(char *dir, Fl_Choice *choice) {
  std::vector<std::string> names;
  if (!dir || !choice || !list_directory(dir, names)) {
    sim_error(ERR_WORKING_DIR, "invalid working dir.", 0, false);
    return;
  }
  choice->clear();
  int listed = 0;
  bool found = false;
  std::string last;
  for (const std::string &name : names) {
    if (listed == MAX_IMAGES) break;
    if (name.find(".img") == std::string::npos) continue;
    int idx = choice->add(menu_label(name).c_str(), 0, nullptr, nullptr, 0);
    listed++;
    last = name;
    if (name == SimDskImg) {
      choice->value(idx);
      found = true;
    }
  }
  if (listed == 0) {
    sim_error(ERR_NO_IMAGES, "no disk images found.", 0, false);
    return;
  }
  if (!found) {
    std::snprintf(SimDskImg, sizeof SimDskImg, "%s", last.c_str());
    choice->value(listed - 1);
  }
}

// The online switch shows the drive's state: lit "Online" or dark "Offline".
static void show_disk_online(bool on) {
  if (!online_b) return;
  online_b->label(on ? "Online" : "Offline");
  online_b->value(on ? 1 : 0);
}

void cb_dsk_swp(Fl_Widget *, void *) {
  DiskOn(false);
  if (ch && ch->mvalue() && ch->mvalue()->label())
    std::snprintf(SimDskImg, sizeof SimDskImg, "%s", ch->mvalue()->label());
  if (EmuG) {
    EmuG->damage(FL_DAMAGE_ALL);
    Fl::focus(EmuG);
  }
}

void cb_online(Fl_Widget *, void *) {
  DiskOn(!SimDskOn);
  if (EmuG) Fl::focus(EmuG);
}

static void show_disk(int cylinder, int head, int sector) {
  if (!SimFullGui || !cyl) return;
  char buf[24];
  std::snprintf(buf, sizeof buf, " %3.3d", cylinder);
  cyl->value(buf);
  std::snprintf(buf, sizeof buf, " %2.2d", head);
  hd->value(buf);
  std::snprintf(buf, sizeof buf, " %2.2d", sector);
  sct->value(buf);
}

void ShowSpeed(int uc_per_s, int mc_per_s) {
  if (!SimFullGui || !ucmips) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %5.3f", uc_per_s / 1000000.0);
  ucmips->value(buf);
  std::snprintf(buf, sizeof buf, " %5.3f", mc_per_s / 1000000.0);
  mcmips->value(buf);
}

static void text_box_msg(const char *msg) {
  Fl_Browser *target = SimFullGui ? browser : helpbrowser;
  if (!msg) msg = "";
  if (!target) {
    // No window (between two window builds, or after the last): the console.
    console_host_ui().text_box_msg(msg);
    return;
  }
  char line[MSG_LINE];
  // Longer messages are cut at 513 characters; the line buffer never overruns.
  std::snprintf(line, sizeof line, "@f%.513s", msg);
  target->add(line);
  target->lineposition(target->size(), Fl_Browser::BOTTOM);
  if (target->size() > 100) target->remove(1);
}

static void log_line(const char *msg) {
  if (!msg) return;
  if (!helpbrowser) {
    console_host_ui().logger(msg);
    return;
  }
  helpbrowser->add(msg);
}

static void text_box_reset() {
  if (browser) browser->clear();
  if (helpbrowser) helpbrowser->clear();
}

const HostUi &window_host_ui() {
  static const HostUi ui = {text_box_msg,    log_line,   text_box_reset, show_disk,
                            show_disk_online, setup_screen, terminate_screen, update_disp,
                            WrBmp,           check_event, ShowSpeed,     fl_dir_chooser,
                            fl_file_chooser};
  return ui;
}
