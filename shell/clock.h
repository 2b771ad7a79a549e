// clock.h: the 50 Hz clock thread, the machine's only sense of time. It raises
// the timer request every 20 ms, a display refresh every 40 ms and a speed
// update every 2 s (in a deterministic run the timer comes from the step
// count instead, and the clock raises only the other two).
#pragma once

#include <thread>

#include "host/clock.h" // host_sleep_ms

// Handle of the clock thread, stored at start-up and never used again.
extern std::thread::native_handle_type ck50_thread;

// Body of the clock thread: Tmr_intr every 20 ms, a refresh every 40 ms, a
// speed update every 2 s. Never returns.
void Clock50Hz(void *);
// Starts the clock thread (once; later calls do nothing).
void start_clock_thread();

// Host seconds until the clock's next tick (0 to 0.02), for an idle machine's
// wait: the ticks keep to a fixed 20 ms schedule.
double seconds_to_next_tick();
