// fltk_cde.h: the host window on FLTK 1.3: the Lilith display widget, the
// keyboard and mouse, the main window with its indicators and message box, the
// menu, the help text and movie frames. Everything here runs on the emulation
// thread, between micro steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <FL/Enumerations.H>
#include <FL/Fl_Bitmap.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Output.H>

#include "shell/version.h" // VANDREL_VERSION: the banner and the window titles

// ---- display (display.cpp) ----

// The Lilith display widget: paints the display area of mem in place and feeds
// the keyboard and mouse registers.
class VandrelGui : public Fl_Box {
 public:
  VandrelGui(int x, int y, int w, int h, const char *l = nullptr);
  ~VandrelGui() override;
  void draw() override;
  int handle(int event) override;
};

// The window's backdrop, its first child over the whole window: the background,
// the ornamental frames and the logo. As a widget of its own under all the
// others, it is painted again wherever FLTK repaints any part of the window
// (a menu that closes uncovers only the panel, which the display widget does
// not reach), so the frames and their labels are never left cut.
class VandrelBackdrop : public Fl_Box {
 public:
  VandrelBackdrop(int x, int y, int w, int h);
  void draw() override;
};
extern VandrelBackdrop *backdrop;

// A message-box line's text broken into pieces that each fit one line of the
// browser (after a blank where there is one); together they are the text.
std::vector<std::string> wrap_to_width(const char *text, Fl_Browser *b);
// The newest message of a message box, "@f" and its text, its continuation
// lines ("@f@." and the rest) joined again.
std::string last_message(const Fl_Browser *b);

// Geometry of the current window, fixed when it is built.
extern uint16_t LilDspWidth;  // 704 portrait, 768 landscape
extern uint16_t LilDspHeight; // 928 portrait, 592 landscape
extern uint16_t DspSplit;     // x where the right-hand panel of the full GUI begins
extern uint16_t TxtBoxH;      // height of the full GUI's message box
extern int LilDspXoff;        // window position of the display's top-left pixel
extern int LilDspYoff;
extern Fl_Color BackCol;  // background (0 bits)
extern Fl_Color FrontCol; // foreground (1 bits)
extern bool SimDspHelp;   // the shared browser covers the display
extern int LilDspScale;   // host pixels per Lilith pixel in this window: 1 or 2

// The display's size in host pixels.
inline int LilDspHostWidth() { return LilDspWidth * LilDspScale; }
inline int LilDspHostHeight() { return LilDspHeight * LilDspScale; }

// The display area begins at word 0x10008; mem stores words bit-reversed, so the
// area is already an XBM image (byte offset 0x20010).
constexpr uint32_t LIL_DSP_WORD = 0x10008;
extern const unsigned char logo_data[4000]; // our 320 x 100 logo, XBM layout (logo.cpp)

// Sets LilDspWidth/Height, DspSplit, TxtBoxH and the offsets for a window of
// the mode, the GUI style and LilDspScale.
void set_display_geometry(bool landscape, bool full_gui);
// Points to the first byte of the display area in mem.
const unsigned char *display_area();
// The bitmap the display widget draws: over mem itself at 1x, over the doubled
// copy at 2x.
Fl_Bitmap *make_display_bitmap();
// Requests a repaint of the display from memory (25 times a second).
void update_disp();
// One labelled frame of the full GUI.
void dbox(const char *label, int x, int y, int indent, int w, int h);

// ---- input (input.cpp) ----

extern int old_x, old_y;     // last pointer position in display coordinates
extern int left, mid, right; // mouse buttons as Lilith key bits 1, 2, 4

// The pointer step of handle(); with move false it only re-bases old_x/old_y.
void mouse_update(int event, bool move);
// Lets FLTK process pending events; sets SimExit when no window is left.
int check_event();
// The machine is idle: waits up to seconds for an event and processes it, as
// check_event does.
int wait_event(double seconds);

// ---- main window (fltk_cde.cpp) ----

extern Fl_Double_Window *wdw;
extern Fl_Menu_Bar *menu;
extern Fl_Choice *ch;
extern Fl_Light_Button *online_b;
extern Fl_Output *cyl, *hd, *sct;
extern Fl_Output *ucmips, *mcmips;
// The machine stands (why: "paused", "at the console") or runs again (nullptr):
// the title ends in " - " and why, the speed fields show its last word.
void show_stopped(const char *why);
// System -> Pause and the Pause key; System -> Screenshot and F12.
void toggle_pause();
void take_screenshot();
// System -> Rewind and F11: 5 s of machine time back, running on from there.
void rewind_machine();
extern Fl_Browser *browser;     // message box of the full GUI
extern Fl_Browser *helpbrowser; // shared browser over the display
extern VandrelGui *EmuG;
extern Fl_Bitmap *ldsp;
extern Fl_Bitmap *logo;

// Builds the window for one pass of the window loop.
void setup_screen(bool landscape);
// Sets SimDspScale and gives the window on the screen that scale in place.
void set_window_scale(int scale);
// Asks for the host's clipboard; the text arrives as FL_PASTE at the window.
void request_paste();
// Types text into the Lilith's keyboard as a command file is typed.
void type_pasted_text(const char *text, int len);
// The width that the bar's titles take (FLTK lays them out from x + 6).
int menu_titles_width(const Fl_Menu_Bar *bar);
// Gives the bar the largest text size, up to FLTK's normal one, at which all its
// titles fit, "Exit" the last of them.
void fit_menu_titles(Fl_Menu_Bar *bar);
// Destroys the window and every widget in it.
void terminate_screen();
// Fills the image selector with the ".img" names of dir (at most 29).
void FsBox(char *dir, Fl_Choice *choice);
void cb_dsk_swp(Fl_Widget *, void *);
void cb_online(Fl_Widget *, void *);
// Shows both rates in millions per second (full GUI only).
void ShowSpeed(int uc_per_s, int mc_per_s);
// After the rates: when the machine idled for half the time or more, both
// fields say " idle" and the share instead (full GUI only).
void ShowIdle(int percent);
// The window's functions for shell/host_ui.h (message box, log, indicators,
// the window loop's calls and FLTK's dialogs), which the program installs.
struct HostUi;
const HostUi &window_host_ui();

// ---- menu (menu.cpp) and help text (help_text.cpp) ----

// The menu_records records of the menu bar, constant; setup_screen never
// hands it to FLTK directly.
extern const Fl_Menu_Item menuitems[];
extern const int menu_records;
// Gives bar a private copy of menuitems (window as user data) with every check
// mark prepared from the current settings. Called by setup_screen.
void build_menu(Fl_Menu_Bar *bar, void *user_data);
// Callback of every command item.
void cb_menu(Fl_Widget *w, void *);
// Empties b and fills it with the help text (help_text.cpp).
void add_help_text(Fl_Browser *b);

// ---- movie (movie.cpp) ----

extern int frame; // number of the last frame written, 14 bits
// Writes the next raw frame "./vid/li%4.4d.bmp".
void WrBmp();

// ---- the host's display (window_host.cpp) ----

// Opens the display the window will use; false, with a line saying what to do
// instead, when there is none.
bool open_window_display(std::string &error);
// Vandrel's icon (gui/icon/icon_art.cpp) on every window made from now on.
void set_window_icons();
// A modal dialog with text (the lines that end the program) and an OK button;
// nothing when there is no display.
void show_end_dialog(const char *text);

// ---- unsaved cartridge writes (cartridge_ask.cpp) ----

enum { CARTRIDGE_WRITE, CARTRIDGE_COPY, CARTRIDGE_DISCARD };
// Before the window drops sectors written to the cartridge with write-back
// off (event: "closing the window", ...): asks whether to write them to the
// image, save a copy beside it or discard them, and does it. False when they
// could not be kept (the caller then leaves the image loaded).
bool settle_cartridge_writes(const char *event);
// The question itself, one of CARTRIDGE_*; FLTK's dialog unless a test
// answers instead.
extern int (*ask_cartridge_writes)(const char *question);
