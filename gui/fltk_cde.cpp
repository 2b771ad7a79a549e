// fltk_cde.cpp: the host window (placeholder: messages go to standard output).
#include <cstdio>

#include "io/io_MD120.h"
#include "shell/host_ui.h"

void TextBoxMsg(const char *msg) { std::printf("%s\n", msg); }
void logger(const char *msg) { std::printf("%s\n", msg); }
void TextBoxReset() {}
void DiskOn(bool on) {
  SimDskOn = on;
  if (!on) close_dsk_image();
}
void ShowDisk(int, int, int) {}
