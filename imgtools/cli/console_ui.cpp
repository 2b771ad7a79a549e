// console_ui.cpp: the window functions for vandrel-img. Log lines go to
// standard output without the log browser's leading format codes; message-box
// lines (numbered errors) go to standard error. There is no disk indicator.
#include <cstdio>
#include <cstring>

#include "io/io_MD120.h"
#include "shell/host_ui.h"

// The text of a browser line after its leading "@" format codes. "@@" stands
// for a plain "@" and "@." ends the codes; "@B", "@C", "@F" and "@S" carry a number.
const char *strip_format_codes(const char *msg) {
  while (msg[0] == '@' && msg[1] != '\0') {
    char code = msg[1];
    if (code == '@') return msg + 1;
    msg += 2;
    if (code == '.') return msg;
    if (std::strchr("BCFS", code))
      while (*msg >= '0' && *msg <= '9') ++msg;
  }
  return msg;
}

void logger(const char *msg) {
  std::fputs(strip_format_codes(msg), stdout);
  std::fputc('\n', stdout);
}

void TextBoxMsg(const char *msg) {
  std::fflush(stdout);
  std::fputs(msg, stderr);
  std::fputc('\n', stderr);
}

void TextBoxReset() {}

void DiskOn(bool on) {
  SimDskOn = on;
  if (!on) close_dsk_image();
}

void ShowDisk(int, int, int) {}
