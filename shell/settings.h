// settings.h: the user choices kept in "./vandrel.ini" between runs: the eleven
// of the first versions and those added since, written after them.
#pragma once

#include <string>

constexpr int SIM_NAME_LEN = 512; // size of each name buffer, terminator included

extern bool SimDspLsc;   // "Landscape": landscape display instead of portrait
extern bool SimDspBrdr;  // "Border": frame around the display
extern bool SimDspWob;   // "RevVid": white on black
extern bool SimFullGui;  // "FullGui": menu bar, indicators and message box
extern bool SimShowDisk; // "DskDsp": show each disk command's address
extern bool SimDskWrpt;  // "DskWrpt": cartridge write-protected
extern bool SimDskWrtBk; // "DskWrtBk": write the image back when it is closed
extern bool ImgFixLF;    // "FixLF": convert line ends in the image tools
extern bool SimRealSpeed; // "RealSpeed": hold the machine at its own speed (added; default N)
extern bool SimIdle;      // "Idle": an idle machine costs no host time (shell/idle.h; added; default Y)
extern char SimDskImg[SIM_NAME_LEN]; // "Image": image file name within SimDir
extern char SimDir[SIM_NAME_LEN];    // "Imagedir": directory of the disk images
extern char SimFloppy[SIM_NAME_LEN]; // "Floppydir": directory served as virtual floppy
extern int SimDspScale; // "Scale": host pixels per Lilith pixel, 1 or 2

void set_defaults();
void read_setup_file(const char *path);
// Returns false when the file could not be written (the old one is then kept).
bool write_setup_file(const char *path);
char cyn(bool flag);

// One setting by its key ("Landscape", "Image", "Scale", ...): false with why
// when the key is unknown or the value is not one the setting takes.
bool set_setting(const std::string &key, const std::string &value, std::string &why);
// The setting's value as the file writes it; false for an unknown key.
bool get_setting(const std::string &key, std::string &value);
// Every key, in the order of the file, separated by ", ".
std::string setting_keys();
