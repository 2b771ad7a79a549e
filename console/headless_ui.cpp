// headless_ui.cpp: the console versions of the window functions, except that
// message-box lines go to standard output (a headless run's output is the
// machine's output, in order).
#include "console/headless_ui.h"

#include <cstdio>

#include "shell/host_ui.h"

namespace {
void headless_text_box_msg(const char *msg) { std::printf("%s\n", msg ? msg : ""); }
void quiet_text_box_msg(const char *) {}
} // namespace

const HostUi &headless_host_ui() {
  static const HostUi ui = [] {
    HostUi u = console_host_ui();
    u.text_box_msg = headless_text_box_msg;
    return u;
  }();
  return ui;
}

const HostUi &quiet_headless_host_ui() {
  static const HostUi ui = [] {
    HostUi u = console_host_ui();
    u.text_box_msg = quiet_text_box_msg;
    return u;
  }();
  return ui;
}
