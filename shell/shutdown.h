// shutdown.h: the list of what must be closed before the program ends. Start-up
// registers each device's close (the cartridge's write-back, the ST419 image,
// a floppy file being received); the normal exit and the fatal-error path both
// run the list, so no path can forget a device.
#pragma once

// A close: true when the device kept its data (written, or nothing to write),
// false when data was lost or could not be written.
using shutdown_fn = bool (*)();

// Adds close to the end of the list under a name for reports; a close that is
// already listed is not added twice. False when the list is full.
constexpr int SHUTDOWN_MAX = 16;
bool at_shutdown(const char *name, shutdown_fn close);

// Runs every close in the order registered. True when all kept their data.
// A call made while the list runs (a fatal error inside a close) returns false
// at once, so the list never runs into itself.
bool run_shutdown();

// The name of the first close that failed in the last run_shutdown(), or null.
const char *shutdown_failure();

// Empties the list (for tests that register their own).
void clear_shutdown();
