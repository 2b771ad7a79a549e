// clock_win.cpp: the clock thread's sleep on Windows. The system's timer ticks
// every 15.6 ms by default, which would stretch a 20 ms sleep to 31 ms and
// slow the machine's clock by a third: the first sleep asks for 1 ms ticks
// (timeBeginPeriod) for the rest of the process.
#include "host/clock.h"

#include <windows.h>
#include <timeapi.h>

void host_sleep_ms(int ms) {
  static const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)fine;
  Sleep(static_cast<DWORD>(ms));
}
