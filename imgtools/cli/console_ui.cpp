// console_ui.cpp: the window functions for vandrel-img. Log lines go out
// without the log browser's leading format codes: the tools' errors and
// warnings (the bold "@b" lines) to standard error, everything else to standard
// output; message-box lines (numbered errors) go to standard error too. There
// is no disk indicator.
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

// Whether a browser line's leading format codes make it bold (read as
// strip_format_codes reads them).
static bool is_bold(const char *msg) {
  while (msg[0] == '@' && msg[1] != '\0' && msg[1] != '@' && msg[1] != '.') {
    char code = msg[1];
    if (code == 'b') return true;
    msg += 2;
    if (std::strchr("BCFS", code))
      while (*msg >= '0' && *msg <= '9') ++msg;
  }
  return false;
}

void logger(const char *msg) {
  // Each stream is flushed before the other is written, so that a terminal
  // shows the lines in the order the tools wrote them.
  std::FILE *to = is_bold(msg) ? stderr : stdout;
  std::fflush(to == stderr ? stdout : stderr);
  std::fputs(strip_format_codes(msg), to);
  std::fputc('\n', to);
  std::fflush(to);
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
