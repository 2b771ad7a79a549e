// menu.cpp: the menu bar of the main window and the help text. Every command item
// calls cb_menu, which tells the items apart by their labels and changes the
// disk, display and loop flags, starts the image tools, streams a command file
// into the keyboard, or switches the shared browser over the display. Everything
// runs inside the event check, between two micro steps; the dialogs are modal, so
// the Lilith stands still while one is open.
#include <cstdio>
#include <cstring>

#include <FL/Fl.H>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "imgtools/img_cde.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "shell/host_ui.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/sim_error.h"

// label, shortcut, callback, user data, flags (label type, font, size, colour: defaults)
const Fl_Menu_Item menuitems[32] = {
    {"Disk", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"WrProt", 0, cb_menu, nullptr, FL_MENU_TOGGLE, 0, 0, 0, 0},
    {"WrBack", 0, cb_menu, nullptr, FL_MENU_TOGGLE, 0, 0, 0, 0},
    {"ShowCHS", 0, cb_menu, nullptr, FL_MENU_TOGGLE | FL_MENU_DIVIDER, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"Display", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"Landscape", 0, cb_menu, nullptr, FL_MENU_RADIO, 0, 0, 0, 0},
    {"Portrait", 0, cb_menu, nullptr, FL_MENU_RADIO | FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"WhiteonBlack", 0, cb_menu, nullptr, FL_MENU_RADIO, 0, 0, 0, 0},
    {"BlackonWhite", 0, cb_menu, nullptr, FL_MENU_RADIO | FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"FullGui", 0, cb_menu, nullptr, FL_MENU_TOGGLE, 0, 0, 0, 0},
    {"Borders", 0, cb_menu, nullptr, FL_MENU_TOGGLE | FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"MakeMovie", 0, cb_menu, nullptr, FL_MENU_TOGGLE, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"System", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"Reset", 0, cb_menu, nullptr, 0, 0, 0, 0, 0},
    {"CmdFile", 0, cb_menu, nullptr, FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"ImageDir", 0, cb_menu, nullptr, 0, 0, 0, 0, 0},
    {"FloppyDir", 0, cb_menu, nullptr, FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"ShowMsg", 0, cb_menu, nullptr, 0, 0, 0, 0, 0},
    {"ClearMsg", 0, cb_menu, nullptr, 0, 0, 0, 0, 0},
    {"HideMsg", 0, cb_menu, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"Help", 0, cb_menu, nullptr, 0, 0, 0, 0, 0},
    {"Image", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"Split_Img", 0, cb_menu, nullptr, 0, 0, 0, 0, 0},
    {"Make_Img", 0, cb_menu, nullptr, FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"Fix EOLN", 0, cb_menu, nullptr, FL_MENU_TOGGLE, 0, 0, 0, 0},
    {"CloseLog", 0, cb_menu, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"Exit", 0, cb_menu, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

static Fl_Menu_Item *item_named(Fl_Menu_Item *items, const char *label) {
  for (int i = 0; i < 32; ++i)
    if (items[i].text != nullptr && std::strcmp(items[i].text, label) == 0) return &items[i];
  return nullptr;
}

static void set_mark(Fl_Menu_Item *items, const char *label, bool on) {
  Fl_Menu_Item *it = item_named(items, label);
  if (it == nullptr) return;
  if (on)
    it->set();
  else
    it->clear();
}

static void set_radio(Fl_Menu_Item *items, const char *label) {
  Fl_Menu_Item *it = item_named(items, label);
  if (it != nullptr) it->setonly();
}

void build_menu(Fl_Menu_Bar *bar, void *user_data) {
  // The table is constant: the marks are prepared on a copy, which the bar copies
  // once more and owns.
  Fl_Menu_Item items[32];
  for (int i = 0; i < 32; ++i) items[i] = menuitems[i];
  set_mark(items, "WrProt", SimDskWrpt);
  set_mark(items, "WrBack", SimDskWrtBk);
  set_mark(items, "ShowCHS", SimShowDisk);
  set_radio(items, SimDspLsc ? "Landscape" : "Portrait");
  set_radio(items, SimDspWob ? "WhiteonBlack" : "BlackonWhite");
  set_mark(items, "FullGui", SimFullGui);
  set_mark(items, "Borders", SimDspBrdr);
  set_mark(items, "MakeMovie", SimMakeMovie != 0);
  set_mark(items, "Fix EOLN", ImgFixLF);
  bar->copy(items, user_data);
}

// ---- dialogs ----

// A path from a dialog goes into a buffer of SIM_NAME_LEN characters. A longer one
// is refused whole rather than cut, since a cut path names another directory.
static bool take_path(const char *path, char *dest, int err_code, const char *err_text) {
  size_t len = std::strlen(path);
  if (len >= static_cast<size_t>(SIM_NAME_LEN)) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "Path of %zu characters refused (at most %d).", len,
                  SIM_NAME_LEN - 1);
    TextBoxMsg(Msgbuf);
    sim_error(err_code, err_text, 0, false);
    return false;
  }
  std::memcpy(dest, path, len + 1);
  return true;
}

// The disk goes off line and the controller's image is closed (written back when
// write-back is on), so the image tools see the file as it is on the host.
static void disk_offline() { DiskOn(false); }

static void show_log_browser() {
  SimDspHelp = true;
  helpbrowser->clear();
  helpbrowser->show();
}

static void hide_shared_browser() {
  helpbrowser->hide();
  SimDspHelp = false;
}

// ---- actions ----

static void act_wrprot() { SimDskWrpt = !SimDskWrpt; }
static void act_wrback() { SimDskWrtBk = !SimDskWrtBk; }
static void act_showchs() { SimShowDisk = !SimShowDisk; }

static void act_landscape() {
  if (SimDspLsc) return; // already there: the Lilith keeps running
  SimDspLsc = true;
  SimDspModeSwitch = 1;
  SimExit = 1;
}

static void act_portrait() {
  if (!SimDspLsc) return;
  SimDspLsc = false;
  SimDspModeSwitch = 1;
  SimExit = 1;
}

static void act_blackonwhite() {
  BackCol = FL_WHITE;
  FrontCol = FL_BLACK;
  SimDspWob = false;
}

static void act_whiteonblack() {
  BackCol = FL_BLACK;
  FrontCol = FL_WHITE;
  SimDspWob = true;
}

static void act_fullgui() {
  SimFullGui = !SimFullGui;
  SimDspModeSwitch = 1;
  SimExit = 1;
}

static void act_borders() {
  SimDspBrdr = !SimDspBrdr;
  // The frames lie outside the display widget: repaint the whole window now.
  EmuG->damage(FL_DAMAGE_ALL);
  wdw->redraw();
}

static void act_makemovie() {
  SimMakeMovie = SimMakeMovie ? 0 : 1;
  frame = 0; // the next frame is li0001.bmp
}

static void act_reset() {
  reset_cpu(true);
  TextBoxMsg(" ");
  TextBoxMsg("Press key to boot");
}

static void act_cmdfile() {
  const char *name = host_ui.file_chooser("Select commandfile", "*.cmd", "*.cmd", 0);
  if (name == nullptr) {
    sim_error(ERR_COMMAND_FILE, "invalid command file.", 0, false);
    return;
  }
  std::FILE *f = std::fopen(name, "r");
  if (f == nullptr) {
    // A running stream goes on; nothing is read from a file that did not open.
    sim_error(ERR_COMMAND_FILE, "invalid command file.", 0, false);
    return;
  }
  // A running stream is replaced, and its file closed.
  start_cmd_stream(f);
}

static void act_imagedir() {
  const char *dir = host_ui.dir_chooser("Select images directory", SimDir, 0);
  if (dir == nullptr) {
    sim_error(ERR_WORKING_DIRECTORY, "invalid working directory.", 0, false);
    return;
  }
  // An image already loaded stays in use; the controller writes it back to the
  // file it was loaded from, never into the new directory.
  if (!take_path(dir, SimDir, ERR_WORKING_DIRECTORY, "invalid working directory.")) return;
  FsBox(SimDir, ch);
}

static void act_floppydir() {
  const char *dir = host_ui.dir_chooser("Select virtual floppy directory", SimFloppy, 0);
  if (dir == nullptr) {
    sim_error(ERR_FLOPPY_DIR, "invalid virtual floppy directory.", 0, false);
    return;
  }
  take_path(dir, SimFloppy, ERR_FLOPPY_DIR, "invalid virtual floppy directory.");
}

static void act_help() {
  SimDspHelp = !SimDspHelp;
  if (SimDspHelp) {
    add_help_text(helpbrowser);
    helpbrowser->show();
  } else {
    helpbrowser->hide();
  }
}

static void act_showmsg() {
  if (SimFullGui) return; // the full GUI has its own message box
  helpbrowser->show();
  SimDspHelp = true;
}

static void act_clearmsg() { TextBoxReset(); }
static void act_hidemsg() { hide_shared_browser(); }

static void act_split_img() {
  disk_offline();
  const char *dir = host_ui.dir_chooser("Select target directory", ".", 0);
  if (dir == nullptr) {
    sim_error(ERR_TARGET_DIR, "invalid target directory", 0, false);
    return;
  }
  char target[SIM_NAME_LEN];
  if (!take_path(dir, target, ERR_TARGET_DIR, "invalid target directory")) return;
  show_log_browser();
  split_image(target, ImgFixLF);
}

static void act_make_img() {
  disk_offline();
  const char *dir = host_ui.dir_chooser("Select source directory", ".", 0);
  if (dir == nullptr) {
    sim_error(ERR_SOURCE_DIR, "invalid source directory.", 0, false);
    return;
  }
  // The dialogs share one result buffer: keep the directory before the next one.
  char source[SIM_NAME_LEN];
  if (!take_path(dir, source, ERR_SOURCE_DIR, "invalid source directory.")) return;
  const char *img = host_ui.file_chooser("Select target image file", "*.img", "*.img", 0);
  if (img == nullptr) {
    sim_error(ERR_IMAGE_FILE, "invalid image file.", 0, false);
    return;
  }
  char image[SIM_NAME_LEN];
  if (!take_path(img, image, ERR_IMAGE_FILE, "invalid image file.")) return;
  show_log_browser();
  make_image(source, image, ImgFixLF);
  FsBox(SimDir, ch);
}

static void act_fixeoln() { ImgFixLF = !ImgFixLF; }
static void act_closelog() { hide_shared_browser(); }
static void act_exit() { SimExit = 1; }

struct MenuAction {
  const char *label;
  void (*run)();
};

static const MenuAction menu_actions[] = {
    {"WrProt", act_wrprot},
    {"WrBack", act_wrback},
    {"ShowCHS", act_showchs},
    {"Landscape", act_landscape},
    {"Portrait", act_portrait},
    {"BlackonWhite", act_blackonwhite},
    {"WhiteonBlack", act_whiteonblack},
    {"FullGui", act_fullgui},
    {"Borders", act_borders},
    {"MakeMovie", act_makemovie},
    {"Reset", act_reset},
    {"ImageDir", act_imagedir},
    {"FloppyDir", act_floppydir},
    {"Help", act_help},
    {"ShowMsg", act_showmsg},
    {"ClearMsg", act_clearmsg},
    {"HideMsg", act_hidemsg},
    {"Split_Img", act_split_img},
    {"Make_Img", act_make_img},
    {"Fix EOLN", act_fixeoln},
    {"CloseLog", act_closelog},
    {"CmdFile", act_cmdfile},
    {"Exit", act_exit},
};

void cb_menu(Fl_Widget *w, void *) {
  const Fl_Menu_ *bar = static_cast<const Fl_Menu_ *>(w);
  const Fl_Menu_Item *picked = bar != nullptr ? bar->mvalue() : nullptr;
  const char *label = picked != nullptr ? picked->label() : nullptr;
  if (label != nullptr) {
    for (const MenuAction &a : menu_actions) {
      if (std::strcmp(label, a.label) == 0) {
        a.run();
        break;
      }
    }
  }
  Fl::focus(EmuG);
}

// ---- help text ----

static const char *const help_lines[] = {
    "@l@b@i@u@C4@cVandrel",
    "",
    "Vandrel emulates the Lilith workstation at the level of its registers.",
    "It runs the machine's own microcode, firmware and object code unchanged,",
    "and so behaves as the real Lilith did.",
    "",
    "@m@uThe Lilith workstation.",
    "The Lilith was one of the first personal workstations, designed to run",
    "Modula-2 programs efficiently. Its 2901 microcode implements an interpreter",
    "for Mcode, the compact byte code that the Modula-2 compiler produces.",
    "",
    "It was developed between 1979 and 1982 and stayed in use until about 1990;",
    "a few hundred machines were sold.",
    "",
    "Its hardware:",
    "  - 16-bit data paths",
    "  - a 2901 bit-slice CPU with barrel shifter and hardware stack",
    "  - 128K x 16 memory, read out 64 bits wide",
    "  - a high-resolution display (704x928)",
    "  - a 10 MB cartridge hard disk",
    "  - a V24 (RS232) channel",
    "  - a mouse as standard",
    "  - an ASCII keyboard",
    "More about the Lilith can be found on the internet.",
    "",
    "@m@uVandrel operation.",
    "Press the space bar to start the Lilith. Depending on the disk image it",
    "boots Medos-4 or Medos-5 and asks for the date, a user and a password;",
    "Enter answers each of them. The disk images live in the <img> directory.",
    "Ctrl-A instead of the space bar starts the alternative boot sequence.",
    "When the Lilith does not boot, the disk is most often offline.",
    "",
    "Medos itself is not graphical, but many of its applications are. Commands",
    "are typed at the '*' prompt. Some to try:",
    "  directory, edit, copy, list",
    "  sara, lara, draw",
    "  modula",
    "  pacman",
    "  applecopy (moves files to the host, see the manual)",
    "",
    "In graphical programs the middle mouse button usually pops up a menu;",
    "which menu may depend on where the pointer is on the screen.",
    "",
    "@m@uVandrel menu",
    "@fDisk->WrProt..............Write protect disk. Should not be enabled.",
    "@fDisk->WrBack..............Write back diskimage to host system.",
    "@fDisk->ShowCHS.............Track current sector in the GUI.",
    "@fDisplay->Landscape........Switch to landscape display. (Lilith reboots.)",
    "@fDisplay->Portrait.........Switch to portrait  display. (Lilith reboots.)",
    "@fDisplay->BlackonWhite.....Use black on white display.",
    "@fDisplay->WhiteonBlack.....Use white on black display.",
    "@fDisplay->FullGui..........Switch between full and minimal GUI.",
    "@fDisplay->Borders..........Draw ornamental boxes in the GUI.",
    "@fDisplay->Movie............Dumps bitmaps to file.",
    "@fSystem->Reset.............Reboot the Lilith.",
    "@fSystem->CmdFile...........Stream keyboard input from file.",
    "@fSystem->ImageDir..........Select disk images directory",
    "@fSystem->FloppyDir.........Select virtual floppy directory",
    "@fSystem->Showmsg...........Show minimal GUI messagebox.",
    "@fSystem->Clearmsg..........Clear messagebox.",
    "@fSystem->Hidemsg...........Hide  minimal GUI messagebox.",
    "@fHelp......................Show help. Press again to close.",
    "@fImage->Split..............Split diskimage into individual files.",
    "@fImage->Generate...........Combine files into diskimage. Check manual!",
    "@fImage->FixLF..............Swap EOLN character in textfiles. Check manual.",
    "@fImage->Closelog...........Close log window.",
    "@fExit......................Close disk and exit Vandrel.",
    "",
    "@fSee the manual for a more complete explanation of the menu.",
    "",
    "@m@uVandrel GUI elements",
    "@fDisk:Image................Select diskimage to use. Disk goes offline.",
    "@fDisk:Online...............Switches the disk online or offline.",
    "@fDisk:Cyl/Hd/Sct...........Show current sector in cyl/head/sect format",
    "@fSpeed:Uc-mips.............Show simulation speed in operations/sec.",
    "@fSpeed:Mc-mips.............Show simulation speed in Mcodes/sec.",
    "@fMessagebox................Show emulator messages.",
    "",
    "After another disk image has been chosen the disk is offline. Switch it",
    "online again before restarting the Lilith with the space bar, Enter or",
    "Ctrl-A.",
    "",
    "Changing the display's aspect ratio reboots the emulation; portrait is",
    "the Lilith's normal mode.",
    "",
    "The manual of the emulator and the Lilith manual are in the <docu>",
    "subdirectory.",
    "",
    "  Select Menu->Help again to close this help box.",
    "",
};

void add_help_text(Fl_Browser *b) {
  b->clear();
  for (const char *line : help_lines) b->add(line);
}
