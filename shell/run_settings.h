// run_settings.h: the settings of one run. The command line may keep the
// program from reading "./vandrel.ini" (--no-settings) or from writing it (a
// headless run), and may override single settings for this run only (--set):
// what it overrides is never written back.
#pragma once

#include <string>
#include <vector>

struct RunSettings {
  bool read_file = true;  // read the settings file at start-up
  bool write_file = true; // write it at a normal exit
  struct Override {
    std::string key, value;
  };
  std::vector<Override> overrides; // in command-line order, applied after the file
};
extern RunSettings run_settings;

// The defaults, the file (unless read_file is off) and the overrides. The
// overrides were checked by the command line; one that is refused now is
// reported on standard error and left out.
void load_settings(const char *path);
// At a normal exit: writes the file unless write_file is off. A setting that
// still holds the value an override gave it is written with the value it had
// before, so an override lasts one run; one changed since (in the menu) is
// written as it is now. False when the file could not be written.
bool save_settings(const char *path);
