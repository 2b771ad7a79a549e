// clock.h: the host's calls of the 50 Hz clock thread (shell/clock.cpp): its
// sleep, the one place that sleeps.
#pragma once

// Sleeps ms milliseconds, as close to that as the host allows (the clock's
// ticks are 20 ms apart).
void host_sleep_ms(int ms);
