// menu.cpp: the menu bar of the main window. Every command item
// calls cb_menu, which tells the items apart by their labels and changes the
// disk, display and loop flags, starts the image tools, streams a command file
// into the keyboard, or switches the shared browser over the display. Everything
// runs inside the event check, between two micro steps; the dialogs are modal, so
// the Lilith stands still while one is open.
#include <cstdio>
#include <cstring>
#include <string>

#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "imgtools/img_cde.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "host/fs.h"
#include "host/open.h"
#include "shell/history_hooks.h"
#include "shell/host_ui.h"
#include "shell/input_log.h"
#include "shell/run_control.h"
#include "shell/screenshot.h"
#include "shell/state_table.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/sim_error.h"

// The menu, one line per record of menuitems: a submenu, a command item (label,
// flags, the action cb_menu runs for it, the setting its mark shows or
// nullptr), or the end of a submenu and of the whole menu. The menu table, the
// actions and the marks are all made from this one list.
#define VANDREL_MENU(SUB, ITEM, END)                                                   \
  SUB("Disk")                                                                          \
  ITEM("WrProt", FL_MENU_TOGGLE, act_wrprot, [] { return SimDskWrpt; })                \
  ITEM("WrBack", FL_MENU_TOGGLE, act_wrback, [] { return SimDskWrtBk; })               \
  ITEM("ShowCHS", FL_MENU_TOGGLE | FL_MENU_DIVIDER, act_showchs, [] { return SimShowDisk; }) \
  END()                                                                                \
  SUB("Display")                                                                       \
  ITEM("Landscape", FL_MENU_RADIO, act_landscape, [] { return SimDspLsc; })            \
  ITEM("Portrait", FL_MENU_RADIO | FL_MENU_DIVIDER, act_portrait, [] { return !SimDspLsc; }) \
  ITEM("WhiteonBlack", FL_MENU_RADIO, act_whiteonblack, [] { return SimDspWob; })      \
  ITEM("BlackonWhite", FL_MENU_RADIO | FL_MENU_DIVIDER, act_blackonwhite, [] { return !SimDspWob; }) \
  ITEM("Scale 1x", FL_MENU_RADIO, act_scale1, [] { return SimDspScale != 2; })         \
  ITEM("Scale 2x", FL_MENU_RADIO | FL_MENU_DIVIDER, act_scale2, [] { return SimDspScale == 2; }) \
  ITEM("FullGui", FL_MENU_TOGGLE, act_fullgui, [] { return SimFullGui; })              \
  ITEM("Borders", FL_MENU_TOGGLE | FL_MENU_DIVIDER, act_borders, [] { return SimDspBrdr; }) \
  ITEM("MakeMovie", FL_MENU_TOGGLE, act_makemovie, [] { return SimMakeMovie != 0; })   \
  END()                                                                                \
  SUB("System")                                                                        \
  ITEM("Reset", 0, act_reset, nullptr)                                                 \
  ITEM("Paste", 0, act_paste, nullptr)                                                 \
  ITEM("CmdFile", FL_MENU_DIVIDER, act_cmdfile, nullptr)                               \
  ITEM("ImageDir", 0, act_imagedir, nullptr)                                           \
  ITEM("FloppyDir", FL_MENU_DIVIDER, act_floppydir, nullptr)                           \
  ITEM("ShowMsg", 0, act_showmsg, nullptr)                                             \
  ITEM("ClearMsg", 0, act_clearmsg, nullptr)                                           \
  ITEM("HideMsg", 0, act_hidemsg, nullptr)                                             \
  ITEM("Real speed", FL_MENU_TOGGLE, act_realspeed, [] { return SimRealSpeed; })       \
  ITEM("Pause", FL_MENU_TOGGLE, act_pause, [] { return machine_paused(); })            \
  ITEM("Rewind", 0, act_rewind, nullptr)                                               \
  ITEM("Screenshot", 0, act_screenshot, nullptr)                                       \
  ITEM("Save state", 0, act_save_state, nullptr)                                       \
  ITEM("Load state", 0, act_load_state, nullptr)                                       \
  ITEM("Console", 0, act_console, nullptr)                                             \
  END()                                                                                \
  ITEM("Help", 0, act_help, nullptr)                                                   \
  SUB("Image")                                                                         \
  ITEM("Split_Img", 0, act_split_img, nullptr)                                         \
  ITEM("Make_Img", FL_MENU_DIVIDER, act_make_img, nullptr)                             \
  ITEM("Fix EOLN", FL_MENU_TOGGLE, act_fixeoln, [] { return ImgFixLF; })               \
  ITEM("CloseLog", 0, act_closelog, nullptr)                                           \
  END()                                                                                \
  ITEM("Exit", 0, act_exit, nullptr)                                                   \
  END()

// The number of records, counted from the list, so an item is one line there.
#define COUNT_RECORD(...) +1
constexpr int MENU_RECORDS = 0 VANDREL_MENU(COUNT_RECORD, COUNT_RECORD, COUNT_RECORD);

// label, shortcut, callback, user data, flags (label type, font, size, colour: defaults)
#define MENU_SUB(label) {label, 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
#define MENU_ITEM(label, flags, run, mark) {label, 0, cb_menu, nullptr, flags, 0, 0, 0, 0},
#define MENU_END() {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
const Fl_Menu_Item menuitems[MENU_RECORDS] = {VANDREL_MENU(MENU_SUB, MENU_ITEM, MENU_END)};
const int menu_records = MENU_RECORDS;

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
static void disk_offline() {
  if (!settle_cartridge_writes("going off line")) return;
  DiskOn(false);
}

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

// The switch is an input of the run: a replay turns it where the recording did.
static void act_wrprot() {
  if (input_passes(INPUT_WRPROT, SimDskWrpt ? 0 : 1)) SimDskWrpt = !SimDskWrpt;
}
static void act_wrback() { SimDskWrtBk = !SimDskWrtBk; }
static void act_showchs() { SimShowDisk = !SimShowDisk; }

static void act_landscape() {
  if (SimDspLsc) return; // already there: the Lilith keeps running
  if (!input_passes(INPUT_DISPLAY, 1, SimFullGui)) return;
  SimDspLsc = true;
  SimDspModeSwitch = 1;
  SimExit = 1;
}

static void act_portrait() {
  if (!SimDspLsc) return;
  if (!input_passes(INPUT_DISPLAY, 0, SimFullGui)) return;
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

// The scale changes the window in place; the Lilith runs on.
static void act_scale1() { set_window_scale(1); }
static void act_scale2() { set_window_scale(2); }

static void act_fullgui() {
  if (!input_passes(INPUT_DISPLAY, SimDspLsc, !SimFullGui)) return;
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
  // The frames go to ./vid, which is never made unasked: say that none are
  // written until it exists.
  if (SimMakeMovie && !file_status("vid").is_dir) {
    TextBoxMsg("MakeMovie: there is no ./vid,");
    TextBoxMsg("so no frames are written;");
    TextBoxMsg("make ./vid to record them.");
  }
}

static void act_reset() {
  if (!input_passes(INPUT_RESET, 1)) return;
  reset_cpu(true);
  TextBoxMsg(" ");
  TextBoxMsg("Press key to boot");
}

static void act_paste() { request_paste(); }

static void act_cmdfile() {
  const char *name = host_ui.file_chooser("Select commandfile", "*.cmd", "*.cmd", 0);
  if (name == nullptr) return; // cancelled: the user changed their mind, no error
  std::string why;
  std::FILE *f = open_regular_file(name, why, COMMAND_FILE_LIMIT);
  if (f == nullptr) {
    // A running stream goes on; nothing is read from a file that did not open
    // or is no regular file.
    sim_error(ERR_COMMAND_FILE, "invalid command file.", 0, false);
    return;
  }
  // A running stream is replaced, and its file closed.
  start_cmd_stream(f);
}

static void act_imagedir() {
  const char *dir = host_ui.dir_chooser("Select images directory", SimDir, 0);
  if (dir == nullptr) return; // cancelled
  // An image already loaded stays in use; the controller writes it back to the
  // file it was loaded from, never into the new directory.
  if (!take_path(dir, SimDir, ERR_WORKING_DIRECTORY, "invalid working directory.")) return;
  FsBox(SimDir, ch);
}

static void act_floppydir() {
  const char *dir = host_ui.dir_chooser("Select virtual floppy directory", SimFloppy, 0);
  if (dir == nullptr) return; // cancelled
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
  if (dir == nullptr) return; // cancelled
  char target[SIM_NAME_LEN];
  if (!take_path(dir, target, ERR_TARGET_DIR, "invalid target directory")) return;
  show_log_browser();
  split_image(target, ImgFixLF);
}

static void act_make_img() {
  disk_offline();
  const char *dir = host_ui.dir_chooser("Select source directory", ".", 0);
  if (dir == nullptr) return; // cancelled
  // The dialogs share one result buffer: keep the directory before the next one.
  char source[SIM_NAME_LEN];
  if (!take_path(dir, source, ERR_SOURCE_DIR, "invalid source directory.")) return;
  const char *img = host_ui.file_chooser("Select target image file", "*.img", "*.img", 0);
  if (img == nullptr) return; // cancelled
  char image[SIM_NAME_LEN];
  if (!take_path(img, image, ERR_IMAGE_FILE, "invalid image file.")) return;
  show_log_browser();
  make_image(source, image, ImgFixLF);
  FsBox(SimDir, ch);
}

static void act_realspeed() { SimRealSpeed = !SimRealSpeed; }
static void act_pause() { set_machine_paused(!machine_paused()); }
void toggle_pause() { act_pause(); }

// Back REWIND_SECONDS of machine time in the history; the Lilith runs on from
// there (the later run again, until an input starts a new timeline).
constexpr double REWIND_SECONDS = 5.0;
static void act_rewind() {
  std::string note;
  if (!history_rewind || !history_rewind(REWIND_SECONDS, note)) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "Rewind: %.400s.", history_rewind ? note.c_str() : "no history");
    TextBoxMsg(Msgbuf);
    return;
  }
  std::snprintf(Msgbuf, sizeof Msgbuf, "Rewound %.400s.", note.c_str());
  TextBoxMsg(Msgbuf);
}
void rewind_machine() { act_rewind(); }

// The display as "vandrel_NNNN.png" in the current directory, the first
// number not yet taken.
static void act_screenshot() {
  std::string name = next_screenshot_name(".");
  std::string error;
  if (name.empty()) {
    TextBoxMsg("Screenshot: every numbered name is taken.");
    return;
  }
  if (!write_display_png(name.c_str(), display_area(), LilDspWidth, LilDspHeight, SimDspWob, error)) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "Screenshot %.200s: %.200s", name.c_str(), error.c_str());
    TextBoxMsg(Msgbuf);
    return;
  }
  std::snprintf(Msgbuf, sizeof Msgbuf, "Screenshot %.400s", name.c_str());
  TextBoxMsg(Msgbuf);
}
void take_screenshot() { act_screenshot(); }

// The whole machine to a state file, and back (docs/state.md). A refused
// load says why in the message box and changes nothing.
static void act_save_state() {
  const char *name = host_ui.file_chooser("Save state to", "*.vst", "*.vst", 0);
  if (name == nullptr || !state_files.save) return;
  const std::string path = name;
  std::string error;
  if (!state_files.save(path.c_str(), error))
    std::snprintf(Msgbuf, sizeof Msgbuf, "Save state %.200s: %.200s", path.c_str(), error.c_str());
  else
    std::snprintf(Msgbuf, sizeof Msgbuf, "State saved to %.400s", path.c_str());
  TextBoxMsg(Msgbuf);
}

static void act_load_state() {
  const char *name = host_ui.file_chooser("Load state from", "*.vst", "*.vst", 0);
  if (name == nullptr || !state_files.restore) return;
  const std::string path = name;
  std::string error, notes;
  // Sectors written since the image's load would be lost: asked first.
  const bool drop = state_files.drops_writes && state_files.drops_writes();
  if (drop && fl_choice("The cartridge has sectors written since it was loaded that its file does not hold.\n"
                        "Loading the state drops them.",
                        "Cancel", "Load state", nullptr) != 1) {
    TextBoxMsg("Load state: cancelled; the machine is unchanged.");
    return;
  }
  if (!state_files.restore(path.c_str(), false, false, error, notes, drop)) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "Load state %.150s: %.250s; the machine is unchanged", path.c_str(),
                  error.c_str());
    TextBoxMsg(Msgbuf);
    return;
  }
  if (!notes.empty()) TextBoxMsg(notes.c_str());
  std::snprintf(Msgbuf, sizeof Msgbuf, "State loaded from %.400s", path.c_str());
  TextBoxMsg(Msgbuf);
}

// The machine stops at the next check and the console opens on the terminal.
static void act_console() {
  if (!request_console_stop())
    TextBoxMsg("The console needs a terminal: start vandrel from one, or with --console.");
}

static void act_fixeoln() { ImgFixLF = !ImgFixLF; }
static void act_closelog() { hide_shared_browser(); }
static void act_exit() {
  if (settle_cartridge_writes("the exit")) SimExit = 1;
}

// What a command item does and which setting its mark shows.
struct MenuCommand {
  const char *label;
  void (*run)();
  bool (*marked)();
};

#define COMMAND_SKIP(...)
#define COMMAND_ITEM(label, flags, run, mark) {label, run, mark},
static const MenuCommand menu_commands[] = {VANDREL_MENU(COMMAND_SKIP, COMMAND_ITEM, COMMAND_SKIP)};

static Fl_Menu_Item *item_named(Fl_Menu_Item *items, const char *label) {
  for (int i = 0; i < MENU_RECORDS; ++i)
    if (items[i].text != nullptr && std::strcmp(items[i].text, label) == 0) return &items[i];
  return nullptr;
}

void build_menu(Fl_Menu_Bar *bar, void *user_data) {
  // The table is constant: the marks are prepared on a copy, which the bar copies
  // once more and owns. A toggle shows its setting; of a radio pair the item
  // whose setting holds is made the only one on.
  Fl_Menu_Item items[MENU_RECORDS];
  for (int i = 0; i < MENU_RECORDS; ++i) items[i] = menuitems[i];
  for (const MenuCommand &c : menu_commands) {
    Fl_Menu_Item *it = c.marked ? item_named(items, c.label) : nullptr;
    if (it == nullptr) continue;
    bool on = c.marked();
    if (it->radio()) {
      if (on) it->setonly();
    } else if (on) {
      it->set();
    } else {
      it->clear();
    }
  }
  bar->copy(items, user_data);
}

void cb_menu(Fl_Widget *w, void *) {
  const Fl_Menu_ *bar = static_cast<const Fl_Menu_ *>(w);
  const Fl_Menu_Item *picked = bar != nullptr ? bar->mvalue() : nullptr;
  const char *label = picked != nullptr ? picked->label() : nullptr;
  if (label != nullptr) {
    for (const MenuCommand &c : menu_commands) {
      if (std::strcmp(label, c.label) == 0) {
        c.run();
        break;
      }
    }
  }
  Fl::focus(EmuG);
}
