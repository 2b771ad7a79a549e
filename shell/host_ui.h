// host_ui.h: the few window functions that the emulator core calls.
// The program defines them in gui/ over the FLTK widgets; the unit tests link a
// recording double instead (tests/support/host_ui_double.cpp), and vandrel-img
// links a console version. The choice is made at link time.
#pragma once

// Appends one line to the message box ("@f" + msg).
void TextBoxMsg(const char *msg);
// Appends a raw line (browser format codes allowed) to the log browser.
void logger(const char *msg);
// Empties both browsers.
void TextBoxReset();
// Sets the disk's online state; off line also closes the cartridge image.
void DiskOn(bool on);
// Shows cylinder, head and sector of a disk command in the indicators.
void ShowDisk(int cylinder, int head, int sector);
