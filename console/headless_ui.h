// headless_ui.h: the window functions of a run without a window (--headless):
// no display is opened; the message box's lines go to standard output.
#pragma once

struct HostUi;
const HostUi &headless_host_ui();
