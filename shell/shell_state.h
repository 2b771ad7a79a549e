// shell_state.h: the run flags of the program's loops, the flags that the 50 Hz
// clock thread raises, and the message-composition buffer shared by every device.
#pragma once

#include <atomic>
#include <cstdint>

// A byte flag that the clock thread sets and the emulation thread clears. Relaxed
// atomic loads and stores cost what plain byte stores cost, and make the sharing
// between the two threads defined behaviour; a set that is lost costs one tick.
using clock_flag = std::atomic<unsigned char>;

extern unsigned char SimDspModeSwitch; // the window must be (re)built; initially 1
extern unsigned char SimExit;          // ends the emulation loop
extern uint32_t uc_cnt;                // micro steps since the last speed update
extern uint32_t mc_cnt;                // Mcodes dispatched since the last speed update
extern clock_flag fl_update_disp;      // a display refresh is due
extern clock_flag fl_update_mips;      // a speed update is due
// 1 when the host stores words high byte first. Start-up sets it to 0 and
// nothing reads it: the MD120 moves each word byte by byte in the file's order,
// which is right on a host of either byte order, so no flag can make it wrong.
extern unsigned char SimBigEndian;
extern unsigned char SimMakeMovie;     // movie capture on
extern char Msgbuf[512];               // scratch buffer for message-box lines
// Accesses whose effect reaches outside the state table: a device write, a
// device read that consumes an input or moves a host file, a message line.
// Only counted: the idle detector (shell/idle.h) looks at whether it moved.
extern uint32_t host_effects;

// Helpers for the relaxed accesses, so call sites stay short.
inline bool flag_is_set(const clock_flag &f) { return f.load(std::memory_order_relaxed) != 0; }
inline void flag_set(clock_flag &f) { f.store(1, std::memory_order_relaxed); }
inline void flag_clear(clock_flag &f) { f.store(0, std::memory_order_relaxed); }
