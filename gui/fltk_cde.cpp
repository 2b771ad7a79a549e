// fltk_cde.cpp: the main window of the emulator: its widgets in the full and the
// minimal layout at either display scale, its title, the disk image selector and
// online switch, the disk and speed indicators, the message box through which
// every device reports, and paste from the host clipboard into the keyboard.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/fl_draw.H>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/fltk_cde.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "host/fs.h"
#include "host/window.h"
#include "shell/host_ui.h"
#include "shell/input_log.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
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
static char window_title[SIM_NAME_LEN + 64];
// The display mode of the window on the screen (SimDspLsc may already name the next).
static bool window_landscape = false;

// Escape is a key of the Lilith's keyboard: it must not close the window when
// the focus happens to be on the menu or a button. Only the window manager's
// close request ends the program.
static void cb_window(Fl_Widget *w, void *) {
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  if (!settle_cartridge_writes("closing the window")) return;
  w->hide();
}

// The main window: a double-buffered window that also pastes. The middle button
// where no control takes it (the strip above the display with its title, the
// logo, the panel's background) asks for the clipboard, and the text that comes
// back is typed into the Lilith's keyboard.
class VandrelWindow : public Fl_Double_Window {
 public:
  VandrelWindow(int w, int h, const char *title) : Fl_Double_Window(w, h, title) {}
  int handle(int event) override {
    if (event == FL_PASTE) {
      type_pasted_text(Fl::event_text(), Fl::event_length());
      return 1;
    }
    int used = Fl_Double_Window::handle(event);
    if (!used && event == FL_PUSH && Fl::event_button() == FL_MIDDLE_MOUSE) {
      request_paste();
      return 1;
    }
    return used;
  }
};

// The image selector offers at most this many names.
static const int MAX_IMAGES = 29;
// A message line is "@f" and at most 513 characters of text.
static const int MSG_LINE = 516;
// The speed fields hold " 9999.999", the widest value of their " %5.3f".
static const char *const WIDEST_SPEED = " 9999.999";
static const int SPEED_W = 76;

namespace {

struct Box {
  int x, y, w, h;
};

// Where everything sits, from the display mode, the GUI style and the scale.
// The panel of the full GUI begins at DspSplit; the minimal GUI keeps its
// controls above the display and the panel's widgets out of sight.
struct WindowLayout {
  Box window, menu, ch, online, cyl, hd, sct, ucmips, mcmips, browser, helpbrowser, display;
};

WindowLayout window_layout() {
  const int W = LilDspHostWidth(), H = LilDspHostHeight(), S = DspSplit;
  WindowLayout l;
  l.window = {0, 0, SimFullGui ? W + 360 : W + 12, H + 34};
  if (SimFullGui) {
    l.menu = {S + 10, 110, 310, 24};
    l.ch = {S + 60, 162, 120, 24};
    l.online = {S + 200, 162, 100, 24};
  } else {
    l.menu = {20, 2, 310, 24};
    l.ch = {400, 2, 120, 24};
    l.online = {600, 2, 100, 24};
  }
  l.cyl = {S + 60, 198, 50, 24};
  l.hd = {S + 150, 198, 50, 24};
  l.sct = {S + 240, 198, 50, 24};
  l.ucmips = {S + 80, 264, SPEED_W, 24};
  l.mcmips = {S + 240, 264, SPEED_W, 24};
  l.browser = {S + 10, 324, 300, TxtBoxH};
  l.helpbrowser = {30, 40, 670 + W - LilDspWidth, H - 40};
  l.display = {LilDspXoff, LilDspYoff, W, H};
  return l;
}

void place(Fl_Widget *w, const Box &b) { w->resize(b.x, b.y, b.w, b.h); }

// The largest text size up to FLTK's normal one at which fits() holds, so that
// nothing is clipped whatever fonts the host has.
template <typename Fits> int fitting_text_size(Fits fits) {
  int size = FL_NORMAL_SIZE;
  while (size > 8 && !fits(size)) --size;
  return size;
}

// The speed fields' text: FLTK draws it one pixel in from the box's inside.
void fit_speed_field(Fl_Output *o) {
  o->textsize(fitting_text_size([o](int size) {
    fl_font(o->textfont(), size);
    return static_cast<int>(std::ceil(fl_width(WIDEST_SPEED))) + 1 <= o->w() - Fl::box_dw(o->box());
  }));
}

} // namespace

int menu_titles_width(const Fl_Menu_Bar *bar) {
  // Fl_Menu_Bar lays its titles out from x + 6, each its label's width plus 16.
  int w = 6;
  const Fl_Menu_Item *m = bar->menu();
  for (; m != nullptr && m->text != nullptr; m = m->next()) w += m->measure(nullptr, bar) + 16;
  return w;
}

void fit_menu_titles(Fl_Menu_Bar *bar) {
  bar->textsize(fitting_text_size([bar](int size) {
    bar->textsize(size);
    return menu_titles_width(bar) <= bar->w();
  }));
}

// Why the machine stands ("paused", "at the console"), or nullptr while it runs.
static const char *stopped_why = nullptr;

// "Vandrel", the image and the version, the words as they are; while the
// machine stands, why after them.
static void show_title() {
  std::snprintf(window_title, sizeof window_title, "Vandrel: %s  (Lilith emulator %s)%s%s", SimDskImg,
                VANDREL_VERSION, stopped_why ? " - " : "", stopped_why ? stopped_why : "");
  if (wdw) wdw->label(window_title);
}

// The speed fields show the last word of why instead of rates that no longer
// hold; running again, they are empty until the next rates.
void show_stopped(const char *why) {
  stopped_why = why;
  show_title();
  if (!SimFullGui || !ucmips) return;
  const char *word = why ? std::strrchr(why, ' ') : nullptr;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %s", why ? (word ? word + 1 : why) : "");
  ucmips->value(why ? buf : "");
  mcmips->value(why ? buf : "");
}

void setup_screen(bool landscape) {
  Fl::scheme("gtk+");
  Fl::screen_count(); // opens the display (X11), so the fonts measure before the window is shown
  window_landscape = landscape;
  LilDspScale = SimDspScale == 2 ? 2 : 1;
  set_display_geometry(landscape, SimFullGui);
  const WindowLayout l = window_layout();
  show_title();

  // WM_CLASS "Vandrel", "Vandrel" for this window and the dialogs, so that
  // desktops group and label them (and match the desktop entry).
  Fl_Window::default_xclass("Vandrel");
  set_window_icons();
  wdw = new VandrelWindow(l.window.w, l.window.h, window_title);
  wdw->callback(cb_window);
  if (const void *icon = host_window_icon()) wdw->icon(icon);
  wdw->begin();

  ldsp = make_display_bitmap();
  logo = new Fl_Bitmap(logo_data, 320, 100);
  // First, so that every other widget lies above it.
  backdrop = new VandrelBackdrop(0, 0, l.window.w, l.window.h);

  menu = new Fl_Menu_Bar(l.menu.x, l.menu.y, l.menu.w, l.menu.h);
  build_menu(menu, wdw);
  fit_menu_titles(menu);

  BackCol = SimDspWob ? FL_BLACK : FL_WHITE;
  FrontCol = SimDspWob ? FL_WHITE : FL_BLACK;

  ch = new Fl_Choice(l.ch.x, l.ch.y, l.ch.w, l.ch.h, "Image");
  online_b = new Fl_Light_Button(l.online.x, l.online.y, l.online.w, l.online.h, "Online  ");
  ch->callback(cb_dsk_swp);
  online_b->callback(cb_online);
  online_b->value(1);

  cyl = new Fl_Output(l.cyl.x, l.cyl.y, l.cyl.w, l.cyl.h, "Cyl");
  hd = new Fl_Output(l.hd.x, l.hd.y, l.hd.w, l.hd.h, "Hd");
  sct = new Fl_Output(l.sct.x, l.sct.y, l.sct.w, l.sct.h, "Sct");
  ucmips = new Fl_Output(l.ucmips.x, l.ucmips.y, l.ucmips.w, l.ucmips.h, "UC-mips ");
  mcmips = new Fl_Output(l.mcmips.x, l.mcmips.y, l.mcmips.w, l.mcmips.h, "MC-mips ");
  for (Fl_Output *o : {cyl, hd, sct, ucmips, mcmips}) o->type(FL_NORMAL_OUTPUT);
  fit_speed_field(ucmips);
  fit_speed_field(mcmips);
  browser = new Fl_Browser(l.browser.x, l.browser.y, l.browser.w, l.browser.h);
  // Messages wrap: the box never needs a horizontal scroll bar.
  browser->has_scrollbar(Fl_Browser_::VERTICAL);
  helpbrowser = new Fl_Browser(l.helpbrowser.x, l.helpbrowser.y, l.helpbrowser.w, l.helpbrowser.h);
  helpbrowser->hide();

  // Created last, so it lies above helpbrowser and sees the mouse first.
  EmuG = new VandrelGui(l.display.x, l.display.y, l.display.w, l.display.h, "");

  wdw->end();
  wdw->show();
  Fl::focus(EmuG);
  SimDspHelp = false;
  FsBox(SimDir, ch);
}

void set_window_scale(int scale) {
  scale = scale == 2 ? 2 : 1;
  SimDspScale = scale;
  if (!wdw || scale == LilDspScale) return;
  // The window changes its size in place: the Lilith, the disks and the
  // messages are not disturbed.
  LilDspScale = scale;
  set_display_geometry(window_landscape, SimFullGui);
  const WindowLayout l = window_layout();
  delete ldsp;
  ldsp = make_display_bitmap();
  wdw->size(l.window.w, l.window.h);
  place(backdrop, l.window);
  place(menu, l.menu);
  place(ch, l.ch);
  place(online_b, l.online);
  place(cyl, l.cyl);
  place(hd, l.hd);
  place(sct, l.sct);
  place(ucmips, l.ucmips);
  place(mcmips, l.mcmips);
  place(browser, l.browser);
  place(helpbrowser, l.helpbrowser);
  place(EmuG, l.display);
  wdw->redraw(); // the display itself is painted at the next refresh, as after a build
}

void request_paste() {
  // The clipboard, which the host's Copy fills; the answer comes as FL_PASTE.
  if (wdw) Fl::paste(*wdw, 1);
}

void type_pasted_text(const char *text, int len) {
  if (text == nullptr || len <= 0) {
    TextBoxMsg("Paste: the clipboard holds no text.");
    return;
  }
  // Pasted text is typed as a command file is: from a file, through the same
  // keyboard stream, so line ends become Returns the same way.
  std::FILE *f = std::tmpfile();
  const size_t n = static_cast<size_t>(len);
  if (f == nullptr || std::fwrite(text, 1, n, f) != n || std::fflush(f) != 0 ||
      std::fseek(f, 0, SEEK_SET) != 0) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "Paste: no scratch file for the text (%s).",
                  std::strerror(errno));
    TextBoxMsg(Msgbuf);
    if (f) std::fclose(f);
    return;
  }
  start_cmd_stream(f);
}

void terminate_screen() {
  delete wdw; // and every widget in it
  wdw = nullptr;
  backdrop = nullptr;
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
  show_title();
}

// The online switch shows the drive's state: lit "Online" or dark "Offline".
static void show_disk_online(bool on) {
  if (!online_b) return;
  online_b->label(on ? "Online" : "Offline");
  online_b->value(on ? 1 : 0);
}

void cb_dsk_swp(Fl_Widget *, void *) {
  const char *name = ch && ch->mvalue() && ch->mvalue()->label() ? ch->mvalue()->label() : nullptr;
  if (!input_passes(INPUT_DISK, 0, 0, 0, nullptr, name)) return;
  if (!settle_cartridge_writes("another image")) {
    FsBox(SimDir, ch); // the selector shows the image still in use
    return;
  }
  DiskOn(false);
  if (name) std::snprintf(SimDskImg, sizeof SimDskImg, "%s", name);
  show_title();
  if (EmuG) {
    EmuG->damage(FL_DAMAGE_ALL);
    Fl::focus(EmuG);
  }
}

void cb_online(Fl_Widget *, void *) {
  if (!input_passes(INPUT_DISK, !SimDskOn) || (SimDskOn && !settle_cartridge_writes("going off line"))) {
    show_disk_online(SimDskOn); // the switch keeps showing the drive's state
    return;
  }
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

void ShowIdle(int percent) {
  if (!SimFullGui || !ucmips || percent < 50) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, " idle %d%%", percent > 99 ? 99 : percent);
  ucmips->value(buf);
  mcmips->value(buf);
}

// The pieces of text that each fit one line of the browser in its fixed-pitch
// font, broken after a blank where there is one. Together they are the text.
std::vector<std::string> wrap_to_width(const char *text, Fl_Browser *b) {
  fl_font(FL_COURIER, b->textsize());
  const int sb = b->scrollbar_size() ? b->scrollbar_size() : Fl::scrollbar_size();
  // Fl_Browser keeps a few pixels free on either side of an item's text.
  const double room = b->w() - Fl::box_dw(b->box()) - sb - 8;
  std::vector<std::string> parts;
  std::string rest = text;
  while (fl_width(rest.c_str()) > room && rest.size() > 1) {
    size_t fit = 1;
    while (fit < rest.size() && fl_width(rest.c_str(), static_cast<int>(fit + 1)) <= room) ++fit;
    const size_t blank = rest.find_last_of(' ', fit - 1);
    const size_t cut = blank != std::string::npos && blank > 0 && blank + 1 < rest.size() ? blank + 1 : fit;
    parts.push_back(rest.substr(0, cut));
    rest.erase(0, cut);
  }
  parts.push_back(rest);
  return parts;
}

std::string last_message(const Fl_Browser *b) {
  std::string text;
  for (int i = b->size(); i >= 1; --i) {
    const std::string line = b->text(i) ? b->text(i) : "";
    if (line.rfind("@f@.", 0) == 0) {
      text.insert(0, line.substr(4));
      continue;
    }
    return line + text;
  }
  return text;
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
  // A message wider than the box continues on the next lines, so that no line
  // needs a horizontal scroll bar, which would cover the newest line. The
  // continuations start "@f@." ("@." ends the format codes): they show the
  // same, and a reader can tell them from the start of a message.
  bool first = true;
  for (const std::string &part : wrap_to_width(line + 2, target)) {
    target->add(((first ? "@f" : "@f@.") + part).c_str());
    first = false;
  }
  while (target->size() > 100) target->remove(1);
  target->lineposition(target->size(), Fl_Browser::BOTTOM);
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
                            fl_file_chooser, show_stopped, wait_event, ShowIdle};
  return ui;
}
