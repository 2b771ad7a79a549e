// headless_ui.h: the window functions of a run without a window (--headless):
// no display is opened; the message box's lines go to standard output.
#pragma once

struct HostUi;
const HostUi &headless_host_ui();
// The same, with the message box's lines dropped (--quiet).
const HostUi &quiet_headless_host_ui();
