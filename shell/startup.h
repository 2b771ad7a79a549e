// startup.h: the program's start-up, the one place that knows every subsystem:
// the settings, the PROM images, "startup.cmd", the clock thread, the cold
// reset, and the shutdown list with each device's close.
#pragma once

// The settings file, in the current directory.
extern const char *const SETUP_FILE; // "./vandrel.ini"

// Opens "startup.cmd" for streaming as keyboard input; true when it opened.
bool StartupCmdFile();
// Writes the twelve banner lines into the message box.
void banner();
// Registers the close of every device that holds data (the MD120 cartridge,
// the ST419 disk, a file the virtual floppy receives) in the shutdown list.
void register_device_closes();

// Start-up steps 1 to 6: byte order, settings, PROM images, "startup.cmd",
// the clock thread (start_clock) and the cold reset; before them the device
// closes are registered (so even a fatal error here runs them) and the devices
// are put in their power-on state. A missing PROM image ends the process.
void start_up(void (*start_clock)() = nullptr);
// The whole program with the installed window functions: start_up() and
// window_loop_and_shutdown(); returns the exit code.
int run_vandrel();
