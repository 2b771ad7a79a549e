// loops.h: the window loop and the emulation loop inside it. Both reach the
// window only through the installed window functions (shell/host_ui.h).
#pragma once

// Runs micro steps until SimExit is set, serving refresh requests, checking
// window events every 2048 steps and showing the speed after a speed request.
void emulation_loop();
// The window loop, then the shutdown: runs the shutdown list, writes
// "./vandrel.ini", prints the normal-exit line and returns the exit code: 0,
// or 1 when a device could not keep its data (an image not written back).
int window_loop_and_shutdown();
