// history_hooks.h: where the run, the devices and the window reach the
// machine's history (shell/history.h) without depending on it. Each pointer is
// null while the history is off (and in builds without it), so each costs a
// test of a null pointer between slices or at a disk write; none is on the
// micro step's path.
#pragma once

#include <cstdint>
#include <string>

// Before each slice, with the steps run so far: the history takes the clock's
// timer request (and logs it), feeds the inputs of a timeline it replays and
// takes a checkpoint when one is due. Returns n, or fewer steps so that the
// slice ends at the next logged input.
inline uint32_t (*history_before_slice)(uint64_t steps, uint32_t n) = nullptr;
// After each slice: the inputs logged at the step reached are fed at once.
inline void (*history_after_slice)(uint64_t steps) = nullptr;
// The run goes through a timeline the history logged: its next event comes
// at a logged step (machine time), as in a replay, whatever the host's clock.
inline bool history_replays = false;
// The window's speed count starts afresh (its counters are rows of the state
// table); false while the history replays a timeline, which restarts the count
// at the steps it logged.
inline bool (*history_speed_restart)() = nullptr;

// The disks whose sectors a device is about to overwrite.
enum HistoryDisk { HISTORY_MD120 = 1, HISTORY_ST419 = 2 };
// Before a device overwrites a sector: the history keeps what it held.
inline void (*history_sector_write)(HistoryDisk disk, long long sector) = nullptr;
// A host file the machine has written whole (a floppy file received): going
// back past it leaves it as it is, and the history says so.
inline void (*history_host_file)(const char *path) = nullptr;

// The cartridge drive (io_MD120): an image loaded, an image about to be
// closed (it is still in memory), the drive put on or off line. The history
// logs them as inputs, so that going back crosses them.
enum HistoryImage { HISTORY_IMAGE_LOADED = 1, HISTORY_IMAGE_CLOSING, HISTORY_DRIVE_ONLINE };
inline void (*history_image)(HistoryImage what) = nullptr;
// Before a load puts what it read (data, with its sum) in the cartridge: the
// run forward through a load the history logged gets what that load read
// then, whatever the file holds now (a write-back may have changed it).
inline void (*history_image_load)(std::string &data, uint64_t &sum) = nullptr;
// The window is built anew (the same display format): the machine goes on
// after a warm reset.
inline void (*history_new_window)() = nullptr;

// The window's Rewind: goes back seconds of machine time (the run goes on from
// there). False with why when the history is off or holds nothing; note tells
// what it could not undo or how far it reached.
inline bool (*history_rewind)(double seconds, std::string &note) = nullptr;
