// host_ui.h: the window functions, as one table that the program installs at
// start. The window (gui/) installs its FLTK functions, vandrel-img and a
// window-less run the console versions, the unit tests a recording double.
// Until something is installed, and for every entry left empty, the console
// versions serve, so no code ever needs to know whether a window exists.
#pragma once

struct HostUi {
  // Message box and log.
  void (*text_box_msg)(const char *msg);   // one message line ("@f" + msg in the window)
  void (*logger)(const char *msg);         // one raw log line (browser format codes allowed)
  void (*text_box_reset)();                // empties the message box and the log
  // Disk indicators.
  void (*show_disk)(int cylinder, int head, int sector); // address of a disk command
  void (*show_disk_online)(bool on);       // the online switch shows the drive's state
  // The window loop.
  void (*setup_screen)(bool landscape);    // builds the window for one pass
  void (*terminate_screen)();              // destroys it
  void (*update_disp)();                   // schedules a repaint of the display
  void (*wr_bmp)();                        // writes one movie frame
  int (*check_event)();                    // handles pending events; 0 when no window is left
  void (*show_speed)(int uc_per_s, int mc_per_s);
  // Dialogs: the chosen path, or nullptr when cancelled.
  char *(*dir_chooser)(const char *message, const char *start, int relative);
  char *(*file_chooser)(const char *message, const char *pattern, const char *start, int relative);
  // The machine stands (why: "paused", "at the console") or runs again (nullptr):
  // the window's title and speed fields say so.
  void (*show_stopped)(const char *why);
  // The machine is idle: waits up to seconds for an event and handles it; 0
  // when no window is left. The share of the last speed update's time that
  // the machine spent idle, in percent, for the speed fields.
  int (*wait_event)(double seconds);
  void (*show_idle)(int percent);
};

// The functions in use.
extern HostUi host_ui;
// Installs ui; its empty entries get the console versions.
void install_host_ui(const HostUi &ui);
// The console versions: message lines on standard error, log lines on standard
// output without their leading format codes, no indicators, every dialog
// cancelled; there is no window to build, paint or close, so the emulation
// runs until something else ends it.
const HostUi &console_host_ui();
// The text of a browser line after its leading "@" format codes.
const char *strip_format_codes(const char *msg);

// The calls the emulator makes; each goes to the installed function.
void TextBoxMsg(const char *msg);
void logger(const char *msg);
void TextBoxReset();
void ShowDisk(int cylinder, int head, int sector);
