// web_console.cpp: what the console needs of a terminal and of libpng, on the
// page. The page's console pane passes each command line to console_command()
// itself, so a session that would read standard input finds it ended; the
// display is the canvas, so the screenshot command says it makes no PNG here.
#include "console/line_input.h"
#include "shell/screenshot.h"

LineResult read_console_line(const char *, std::string &, bool (*)()) { return LINE_EOF; }

bool write_display_png(const char *, const unsigned char *, int, int, bool, std::string &error) {
  error = "the page makes no PNG files (the canvas shows the display)";
  return false;
}

std::string next_screenshot_name(const char *) { return "vandrel_0001.png"; }
