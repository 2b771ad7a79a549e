// startup.h: the program's start-up, its window and emulation loops, the 50 Hz
// clock thread and the shutdown. The window itself is reached through the hooks
// below, so that this part builds without FLTK and tests can drive it.
#pragma once

#include <cstdint>
#include <thread>

// The window functions the loops call; the program fills them with gui/'s.
struct WindowHooks {
  void (*setup_screen)(bool landscape);
  void (*terminate_screen)();
  void (*update_disp)();
  void (*wr_bmp)();
  int (*check_event)();
  void (*show_speed)(int uc_per_s, int mc_per_s);
};

// Handle of the clock thread, stored at start-up and never used again.
extern std::thread::native_handle_type ck50_thread;

// Opens "startup.cmd" for streaming as keyboard input; true when it opened.
bool StartupCmdFile();
// Writes the twelve banner lines into the message box.
void banner();
// Body of the clock thread: Tmr_intr every 20 ms, a refresh every 40 ms, a
// speed update every 2 s. Never returns.
void Clock50Hz(void *);
// Starts the clock thread (once; later calls do nothing).
void start_clock_thread();

// Start-up steps 1 to 6: byte order, settings, PROM images, "startup.cmd",
// the clock thread (start_clock) and the cold reset. A missing PROM image ends
// the process.
void start_up(void (*start_clock)() = start_clock_thread);
// Runs micro steps until SimExit is set, serving refresh requests, checking
// window events every 2048 steps and showing the speed after a speed request.
void emulation_loop(const WindowHooks &h);
// The window loop, then the shutdown: the last close of the cartridge image,
// "./vandrel.ini" written, the normal-exit line; returns the exit code, 0, or 1
// when the cartridge's changes could not be written to its file.
int window_loop_and_shutdown(const WindowHooks &h);
// The whole program: start_up() and window_loop_and_shutdown().
int run_vandrel(const WindowHooks &h);

// Host layer: the one place that sleeps.
void host_sleep_ms(int ms);
